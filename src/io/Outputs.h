// Result outputs shared by every module: the common keywords of an "OUTPUT_k" section, the
// region of the output (points, a line, an area of elements or a regular grid) turned once into
// extraction positions, the schedule of written steps, the extraction of element values at the
// positions and the writing of the data file.
//
// A module reads its "OUTPUTS" section, calls ReadOutputCommon and SpecOutputDomain for each
// included output, names its items and opens the file with OpenOutputFile. Per written step it
// extracts each item's element values with ExtractData into the record's value buffer and hands
// them to WriteOutputItem, then EndOutputStep flushes the step.
//
// Regions and files (2-D meshes):
//   format 0  points   .vds0  one item per point and variable, named "<point name>: <item name>"
//   format 1  line     .vds1  one item per variable on an equidistant axis along the line
//   format 2  area     .vdsu  the elements of a polygon or box (all elements by default)
//                      .vds2  a regular grid of positions (land value outside the mesh)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/DataFile.h"
#include "base/DateTime.h"
#include "mesh/MeshData.h"

enum class OutputRegion { kNone, kPoints, kLine, kArea, kGrid, kDomain };

// One extraction position: mesh coordinates and the containing element (0: outside the mesh).
struct OutputPosition {
  double x = 0.0, y = 0.0;
  std::int32_t element = 0;
};

struct OutputSpec {
  int number = 0;                       // k of "OUTPUT_k"
  std::int32_t include = 0;
  std::string fileName;                 // as specified (resolved against the setup file)
  std::string writtenName;              // the file written: "_p<id>" inserted under MPI
  std::string title;
  std::int32_t type = 1;
  std::int32_t format = 2;
  double deleteValue = 1e-35;
  double landValue = 10.0;
  std::int32_t floodAndDry = 1;         // 1: dry elements give the delete value
  std::int32_t ordering = 1;
  std::int32_t precision = 2;
  std::int32_t firstStep = 0, lastStep = 0, frequency = 1;
  std::int32_t numVariables = 0;
  std::vector<std::int32_t> variableTypes;
  std::int32_t interpolation = 1, interpolationSubtype = 1;
  std::int32_t merge = 0;
  VdsKind kind = VdsKind::kUnknown;
  // Region.
  OutputRegion region = OutputRegion::kNone;
  std::vector<OutputPosition> positions;    // points inside the mesh, line or grid positions
  std::vector<std::string> pointNames;      // points: one per position
  std::vector<double> lineX, lineY;         // line: the polyline as given (mesh coordinates)
  double lineLength = 0.0;
  std::int32_t lineResample = 0;            // "npoints"
  std::vector<std::int32_t> elements;       // area: selected elements, increasing
  bool wholeMesh = false;                   // area: every element of the mesh
  bool writtenElsewhere = false;            // area empty in this sub-domain: other processes write it
  std::int64_t gridN[2] = {0, 0};
  double gridOrigin[2] = {0.0, 0.0}, gridStep[2] = {1.0, 1.0}, gridOrientation = 0.0;
  bool compress = false;
  // File.
  DataFile file;
  bool open = false;
  int numItems = 0;                         // dynamic items of the file
  std::int32_t lastWritten = -2;            // step of the last record (-2: none)
  std::vector<float> values;                // one item's values of a step
  std::vector<double> nodeWork, elementWork;  // interpolation: node values, masked elements
};

// Reads the common keywords of the open "OUTPUT_k" section after "include" (1) has been read:
// file name and kind, title, type, format, values, schedule, variables and interpolation.
// `firstDefault` is the run's start step and `numSteps` its number of time steps.
void ReadOutputCommon(OutputSpec& out, std::int32_t firstDefault, std::int32_t numSteps,
                      int processId);
// Reads the region of the open "OUTPUT_k" section and builds its extraction positions.
// Without `resampleLine` a line is kept as given, without positions (discharge sections).
void SpecOutputDomain(OutputSpec& out, MeshData& mesh, bool resampleLine = true);
// Two included outputs writing one file are refused.
void CheckOutputFileNames(const std::vector<OutputSpec*>& outputs);
// Of an open "OUTPUTS" section: "number_of_outputs" (not negative) and, on the master of a run
// over several processes, "merge_data" (whether the per-process "_p<id>" files are merged after
// the run; a single-process run writes its files under their own names). Returns the merge flag.
std::int32_t ReadOutputsHeader(std::int32_t& numOutputs);
// The sections "OUTPUT_1" .. "OUTPUT_n" of the open "OUTPUTS" section: each output's number,
// merge flag and "include" go to spec(k); read(k) reads an included one. Two included outputs
// writing one file are refused.
void ReadOutputSections(std::int32_t n, std::int32_t merge, const std::function<OutputSpec&(std::int32_t k)>& spec,
                        const std::function<void(std::int32_t k)>& read);
// Runs over several processes: the whole-mesh numbers of the local elements and nodes (1-based,
// entry 0 unused). Every .vdsu file then carries the whole-mesh numbers of its elements and nodes
// and how many of its elements the process owns, so that the files of the processes can be
// merged (io/OutputMerge.h). Empty vectors (the default) write none.
void SetOutputGlobalNumbers(const std::vector<std::int32_t>& element, const std::vector<std::int32_t>& node);
// The initial value of every "OUTPUTS" section's "merge_data" (the run's "merge_data_default" on
// the master of a run over several processes, else 0).
void SetOutputMergeDefault(std::int32_t merge);
std::int32_t OutputMergeDefault();
// The file of a process under MPI: "_p" + id before the extension (id < 0: the name itself).
std::string ProcessFileName(const std::string& name, int processId);

// True when step n is written: first <= n <= last and (n - first) a multiple of the frequency.
bool OutputDue(const OutputSpec& out, std::int32_t n);

// Number of values an item has per step in this output's file.
std::int64_t OutputItemSize(const OutputSpec& out);

// Creates the file: header, time axis from start + first x dt with step frequency x dt, one item
// per entry of names/itemTypes (points: one per point and entry), static items (the sub-mesh of
// an area in .vdsu files). Value types default to instantaneous.
void OpenOutputFile(OutputSpec& out, const MeshData& mesh, const DateTime& simStart, double dt,
                    const std::vector<std::string>& names, const std::vector<std::int32_t>& itemTypes,
                    const std::vector<int>& valueTypes = {});

// Values of one item at the positions into out.values: element values (1-based) of the mesh.
// With `mask` (and "flood_and_dry" 1) dry elements (wet[e] == 0) give the delete value.
// Interpolation type 1 takes the containing element's value; type 2 (sub-type 1) the linear
// value inside it from node values averaged from the surrounding elements (masked elements
// left out). Positions outside the mesh give the delete value (grids: the land value).
// `direction`: the values are directions in degrees (averaged across the 0/360 cut).
void ExtractData(OutputSpec& out, const MeshData& mesh, const double* elementValues,
                 const std::int32_t* wet, bool mask, bool direction = false);
// Writes out.values as the output's item `item` (1 .. number of variables; point outputs
// write one file item per point) of the step.
void WriteOutputItem(OutputSpec& out, int item, std::int32_t step, double time);
// Ends the step: the file is flushed so the step survives a killed process.
void EndOutputStep(OutputSpec& out, std::int32_t step);
// Closes the file (summary in the log).
void CloseOutputFile(OutputSpec& out);
