// Thin layer over PROJ: the engine's projection texts as PROJ definitions, and as WKT for data
// files.
#pragma once

#include <string>

// The PROJ definition of a projection text: "UTM-<zone>" (zone 1 .. 60) is WGS 84 / UTM zone
// north ("EPSG:326zz"), "LONG/LAT" WGS 84 geographic ("EPSG:4326"); PROJ strings
// ("+proj=...") get "+type=crs" so PROJ reads them as a coordinate reference system; anything
// else ("EPSG:25832", WKT) is handed on as it stands. "" for the texts that name no coordinate
// reference system: "", "NON-UTM", "unknown" and "UTM-" with a zone outside 1 .. 60.
std::string ProjectionDefinition(const std::string& projection);

// WKT (WKT2:2019) of a projection text, or "" when PROJ does not know it.
std::string ProjectionWkt(const std::string& projection);

// What a data file records of a projection text for CF readers (QGIS, GDAL): the WKT in both
// dialects, the EPSG code where the coordinate reference system has one, and the CF grid
// mapping of the systems CF names (WGS 84 geographic, WGS 84 / UTM zones).
struct ProjectionCrs {
  std::string wkt;       // WKT2:2019; "" when PROJ does not know the text
  std::string wktGdal;   // WKT1 as GDAL writes it
  int epsg = 0;          // 0: no EPSG code
  std::string gridMappingName;  // "latitude_longitude", "transverse_mercator" or ""
  // transverse_mercator parameters (UTM zones)
  double centralMeridian = 0.0, scaleFactor = 0.9996, falseEasting = 500000.0, falseNorthing = 0.0;
};
ProjectionCrs DescribeProjection(const std::string& projection);
