/*
 * Turns the engine's projection texts into PROJ definitions, then asks PROJ for WKT, an EPSG code
 * and the CF grid mapping. ProjectionDefinition normalises the text first. DescribeProjection
 * opens its own PROJ context on each call and destroys each object it creates before returning.
 * The grid mapping is derived only from the EPSG code it ends with.
 */
#include "platform/Projection.h"

#include <proj.h>

#include <cstdlib>
#include <cstring>

std::string ProjectionDefinition(const std::string& text) {
  if (text.empty() || text == "NON-UTM" || text == "unknown" || text == "Unknown") return "";
  if (text == "LONG/LAT") return "EPSG:4326";
  if (text.rfind("UTM-", 0) == 0) {
    char* end = nullptr;
    // A text of just "UTM-" leaves end null and is rejected; trailing characters, as in "UTM-32N",
    // fail the '\0' check.
    const long zone = text.size() > 4 ? std::strtol(text.c_str() + 4, &end, 10) : 0;
    if (end != nullptr && *end == '\0' && zone >= 1 && zone <= 60)
      return "EPSG:" + std::to_string(32600 + zone);
    return "";
  }
  // A bare PROJ string describes an operation unless it says it is a CRS.
  if ((text[0] == '+' || text.rfind("proj=", 0) == 0) && text.find("type=crs") == std::string::npos)
    return text + " +type=crs";
  return text;
}

std::string ProjectionWkt(const std::string& projection) { return DescribeProjection(projection).wkt; }

ProjectionCrs DescribeProjection(const std::string& projection) {
  ProjectionCrs out;
  const std::string definition = ProjectionDefinition(projection);
  if (definition.empty()) return out;
  PJ_CONTEXT* ctx = proj_context_create();
  proj_log_level(ctx, PJ_LOG_NONE);  // an unknown text is an answer here, not an error to print
  PJ* crs = proj_create(ctx, definition.c_str());
  if (crs != nullptr) {
    const char* const options[] = {"MULTILINE=NO", nullptr};
    const char* text = proj_as_wkt(ctx, crs, PJ_WKT2_2019, options);
    if (text != nullptr) out.wkt = text;
    text = proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, options);
    if (text != nullptr) out.wktGdal = text;
    // The code the definition carries, or the EPSG entry PROJ finds equivalent to it.
    const char* authority = proj_get_id_auth_name(crs, 0);
    const char* code = proj_get_id_code(crs, 0);
    if (authority != nullptr && code != nullptr && std::strcmp(authority, "EPSG") == 0) {
      out.epsg = std::atoi(code);
    } else {
      int* confidence = nullptr;
      PJ_OBJ_LIST* matches = proj_identify(ctx, crs, "EPSG", nullptr, &confidence);
      // An identified EPSG entry is taken only when PROJ ranks the first match at 90 or more
      // confidence.
      if (matches != nullptr && proj_list_get_count(matches) > 0 && confidence[0] >= 90) {
        PJ* best = proj_list_get(ctx, matches, 0);
        const char* c = best != nullptr ? proj_get_id_code(best, 0) : nullptr;
        if (c != nullptr) out.epsg = std::atoi(c);
        proj_destroy(best);
      }
      proj_int_list_destroy(confidence);
      proj_list_destroy(matches);
    }
    proj_destroy(crs);
  }
  proj_context_destroy(ctx);
  // An EPSG code without WKT output is dropped, so epsg is nonzero only when wkt is set.
  if (out.wkt.empty()) out.epsg = 0;
  if (out.epsg == 4326) {
    out.gridMappingName = "latitude_longitude";
  } else if ((out.epsg > 32600 && out.epsg <= 32660) || (out.epsg > 32700 && out.epsg <= 32760)) {
    // For EPSG:32733 the zone is 33, the central meridian -183 + 198 = 15 degrees, and the
    // southern false northing 10,000,000 m.
    const int zone = out.epsg % 100;
    out.gridMappingName = "transverse_mercator";
    out.centralMeridian = -183.0 + 6.0 * zone;
    out.falseNorthing = out.epsg > 32700 ? 10000000.0 : 0.0;
  }
  return out;
}
