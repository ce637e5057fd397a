/*
 * Writes the flow of a hydrodynamic run to a decoupling file and replays it in a later run instead
 * of solving. A writing run (mode 2 with "include") creates the file with a layout record, a mesh
 * fingerprint and the still-water depth, then writes a start record. Each step it adds the face,
 * source and clipped volumes into accumulators, and every `frequency` steps it writes them with
 * the current depth, fluxes and wet state. A reading run (mode 1) checks the file against the mesh
 * and the run's time span and sets the state at t0. Each step then integrates the depth from the
 * stored volumes of the intervals it overlaps and interpolates the fluxes. The records between the
 * calls share the DecouplingHD buffers and the loaded interval (`loaded`), so a step that moves
 * forward by one record needs only one read.
 */
#include "hd/DecouplingHD.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/DateTime.h"
#include "base/Log.h"
#include "base/Termination.h"
#include "hd/HDModule.h"
#include "mesh/MeshData.h"
#include "platform/Device.h"
#include "setup/SetupFile.h"

namespace {

// Written as the first entry of the "Decoupling layout" static item; a file that holds another
// value is refused on reading.
constexpr std::int32_t kLayoutVersion = 1;
constexpr double kTimeTolerance = 1e-6;  // s: record times and run times that agree

// The dynamic items of a record, in file order; volumes (and the depth) carry a low part when
// stored in two single-precision parts.
enum ItemKind { kDepth, kP, kQ, kWetState, kFaceVolume, kSourceVolume, kClippedVolume };
// One dynamic item: its kind, its name in the file, whether it holds one value per face (otherwise
// per element), and whether precision 2 adds a low single-precision part.
struct ItemDef {
  ItemKind kind;
  const char* name;
  bool faces;
  bool twoPart;
};
// The order fixes the item numbers: items are numbered from 1 in this order, and a two-part item
// takes two consecutive numbers (high, then low).
constexpr ItemDef kItems[] = {
    {kDepth, "Total water depth", false, true},       {kP, "P flux", false, false},
    {kQ, "Q flux", false, false},                     {kWetState, "Wet state", false, false},
    {kFaceVolume, "Face volume", true, true},         {kSourceVolume, "Source volume", false, true},
    {kClippedVolume, "Clipped volume", false, true},
};

// Items per record: 7 at precision 1; at precision 2 the four two-part items count twice, giving
// 11. Used both to define the file and to check a file being read.
int ItemCount(std::int32_t precision) {
  int n = 0;
  for (const ItemDef& d : kItems) n += d.twoPart && precision == 2 ? 2 : 1;
  return n;
}

// FNV-1a over the eight bytes of v, lowest byte first.
void Mix(std::uint64_t& h, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) {
    h ^= (v >> (8 * k)) & 0xffu;
    h *= 1099511628211ull;  // FNV-1a
  }
}

// Hashes the bit pattern, so coordinates must match exactly; even 0.0 and -0.0 differ.
void MixDouble(std::uint64_t& h, double x) {
  std::uint64_t v = 0;
  std::memcpy(&v, &x, sizeof v);
  Mix(h, v);
}

// Ends the run with the decoupling file's name in the message.
[[noreturn]] void Refuse(const DecouplingHD& dc, const std::string& why) {
  FatalError("DECOUPLING: " + dc.fileName + ": " + why);
}

// Values 1..n of `v` into the write buffers (high and, for two parts, low single-precision part).
void Split(const double* v, std::int32_t n, std::vector<float>& hi, std::vector<float>& lo) {
  // The source `v` is 1-based, while the buffers are 0-based with n entries.
  hi.resize(static_cast<std::size_t>(n));
  lo.resize(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const float h = static_cast<float>(v[i + 1]);
    hi[static_cast<std::size_t>(i)] = h;
    // The low part is the rounding residual of the float. For v = 0.1 the high part is about
    // 0.1000000015 and the low part about -1.49e-9, so high + low returns v to well beyond single
    // precision.
    lo[static_cast<std::size_t>(i)] = static_cast<float>(v[i + 1] - static_cast<double>(h));
  }
}

// Writes one record at `time` and `step`, then zeroes the accumulators, so each record's volumes
// cover only the steps since the previous record.
void WriteRecord(HDModule& hd, double time, std::int32_t step) {
  DecouplingHD& dc = hd.decoupling;
  const std::int32_t ne = dc.numElements;
  std::vector<double>& wetValues = dc.values;
  // The wet state goes into a double array (index 0 unused), so it can pass through Split like the
  // other items.
  wetValues.assign(static_cast<std::size_t>(ne) + 1, 0.0);
  for (std::int32_t e = 1; e <= ne; ++e) wetValues[static_cast<std::size_t>(e)] = hd.wet[e];
  int item = 1;
  for (const ItemDef& d : kItems) {
    const double* v = nullptr;
    switch (d.kind) {
      case kDepth: v = hd.h.data(); break;
      case kP: v = hd.p.data(); break;
      case kQ: v = hd.q.data(); break;
      case kWetState: v = wetValues.data(); break;
      case kFaceVolume: v = dc.faceVolume.data(); break;
      case kSourceVolume: v = dc.sourceVolume.data(); break;
      case kClippedVolume: v = dc.clippedVolume.data(); break;
    }
    const std::int32_t n = d.faces ? dc.numFaces : ne;
    Split(v, n, dc.buffer, dc.bufferLow);
    // Item numbers must follow the order used by VdsDefineItem in OpenDecouplingWriteHD.
    VdsWriteDynamic(dc.file, item++, dc.buffer.data(), n, time, step);
    if (d.twoPart && dc.precision == 2) VdsWriteDynamic(dc.file, item++, dc.bufferLow.data(), n, time, step);
  }
  VdsEndTimeStep(dc.file);
  // These items are defined as step-accumulated; the reset starts the next interval's sums from
  // zero.
  std::fill(dc.faceVolume.begin(), dc.faceVolume.end(), 0.0);
  std::fill(dc.sourceVolume.begin(), dc.sourceVolume.end(), 0.0);
  std::fill(dc.clippedVolume.begin(), dc.clippedVolume.end(), 0.0);
  dc.stepsInInterval = 0;
}

// Reads record `k` into `out[kind]` (1-based arrays); the volumes and depth join their parts.
void ReadRecord(DecouplingHD& dc, std::int64_t k, std::vector<double>* out[7]) {
  // Every item is read to keep the item numbering in step, even those whose `out` entry is null.
  int item = 1;
  for (const ItemDef& d : kItems) {
    const std::int32_t n = d.faces ? dc.numFaces : dc.numElements;
    dc.buffer.resize(static_cast<std::size_t>(n));
    // Zeroed so that single-part items, or a precision-1 file, add nothing when the parts are
    // joined.
    dc.bufferLow.assign(static_cast<std::size_t>(n), 0.0f);
    int status = 0;
    VdsReadDynamic(dc.file, item++, k, dc.buffer.data(), n, 0, &status);
    // The low part is read only when the high part succeeded, so `status` reports the first
    // failure.
    if (status == 0 && d.twoPart && dc.precision == 2)
      VdsReadDynamic(dc.file, item++, k, dc.bufferLow.data(), n, 0, &status);
    if (status != 0)
      Refuse(dc, "record " + std::to_string(k) + " cannot be read (" + VdsErrorMessage(status) +
                     "): the file is damaged or was cut short");
    std::vector<double>* dst = out[d.kind];
    if (dst == nullptr) continue;
    // The result is 1-based with entry 0 unused, matching the model arrays.
    dst->assign(static_cast<std::size_t>(n) + 1, 0.0);
    for (std::int32_t i = 0; i < n; ++i)
      (*dst)[static_cast<std::size_t>(i) + 1] =
          static_cast<double>(dc.buffer[static_cast<std::size_t>(i)]) +
          static_cast<double>(dc.bufferLow[static_cast<std::size_t>(i)]);
  }
}

// The record whose interval holds time t (the first one ending after t), loaded with the state
// at both of its ends.
void LoadInterval(HDModule& hd, std::int64_t k) {
  DecouplingHD& dc = hd.decoupling;
  // The interval is already loaded; this saves reading two records per step.
  if (dc.loaded == k) return;
  std::vector<double> wet;
  // Stepping forward by one record, the old end becomes the new start, so only record k is read.
  // The swapped-out end arrays are overwritten by the read below.
  if (dc.loaded == k - 1 && k > 1) {
    dc.storedDepth0.swap(dc.storedDepth1);
    dc.p0.swap(dc.p1);
    dc.q0.swap(dc.q1);
    dc.wet0.swap(dc.wet1);
  } else {
    // From the start record only the state is taken; the volumes of interval k belong to its end
    // record.
    std::vector<double>* start[7] = {&dc.storedDepth0, &dc.p0, &dc.q0, &wet, nullptr, nullptr, nullptr};
    ReadRecord(dc, k - 1, start);
    dc.wet0.assign(wet.size(), 0);
    // Rounded because the wet state is stored as a float.
    for (std::size_t e = 0; e < wet.size(); ++e) dc.wet0[e] = static_cast<std::int32_t>(std::lround(wet[e]));
  }
  std::vector<double>* end[7] = {&dc.storedDepth1,   &dc.p1,           &dc.q1,
                                 &wet,               &dc.faceVolume,   &dc.sourceVolume,
                                 &dc.clippedVolume};
  ReadRecord(dc, k, end);
  dc.wet1.assign(wet.size(), 0);
  for (std::size_t e = 0; e < wet.size(); ++e) dc.wet1[e] = static_cast<std::int32_t>(std::lround(wet[e]));
  dc.loaded = k;
}

// The wet state at weight w between the interval's ends: the stored one at either end; inside,
// wet where either end is wet (water that moves during the interval is never on a dry element).
std::int32_t WetAt(const DecouplingHD& dc, std::size_t e, double w) {
  // Example: at w = 0.5 with wet0 dry and wet1 wet, the element counts as wet. When neither end is
  // kWet, the end state wet1 is used.
  if (w <= 0.0) return dc.wet0[e];
  if (w >= 1.0 - 1e-12) return dc.wet1[e];
  return dc.wet0[e] == kWet || dc.wet1[e] == kWet ? kWet : dc.wet1[e];
}

}  // namespace

// Combines the counts, node coordinates, element connectivity and face neighbours into one 64-bit
// value. The writer stores it and the reader compares it, so a renumbered or moved mesh is refused
// even when its counts match.
std::uint64_t MeshFingerprint(const MeshData& mesh) {
  std::uint64_t h = 14695981039346656037ull;
  const NodeTable& nodes = mesh.nodes;
  const ElementTable& el = mesh.elements;
  const FaceTable& fc = mesh.faces;
  Mix(h, static_cast<std::uint64_t>(nodes.numNodes));
  Mix(h, static_cast<std::uint64_t>(el.numElements));
  Mix(h, static_cast<std::uint64_t>(fc.numFaces));
  for (std::int32_t i = 1; i <= nodes.numNodes; ++i) {
    MixDouble(h, nodes.x[i]);
    MixDouble(h, nodes.y[i]);
  }
  // Bounded by the size of nodeStart as well, so the loop never indexes past that array.
  for (std::int32_t e = 1; e <= el.numElements + 1 && e < static_cast<std::int32_t>(el.nodeStart.size()); ++e)
    Mix(h, static_cast<std::uint64_t>(el.nodeStart[e]));
  for (const std::int32_t n : el.nodeList) Mix(h, static_cast<std::uint64_t>(n));
  for (std::int32_t f = 1; f <= fc.numFaces; ++f) {
    // Cast through uint32, so that negative neighbour codes hash as fixed 32-bit patterns.
    Mix(h, static_cast<std::uint64_t>(static_cast<std::uint32_t>(fc.left[f])));
    Mix(h, static_cast<std::uint64_t>(static_cast<std::uint32_t>(fc.right[f])));
  }
  return h;
}

// Mode 1 requires the section and an input file name; mode 2 reads "include" and, when it is set,
// a result file name. Both modes read the step frequency (at least 1), the precision (1 or 2) and
// the drift tolerance. In any other case the section's absence is ignored.
void ReadDecouplingSettings(DecouplingHD& dc, std::int32_t mode) {
  int status = 0;
  SkfOpenSection("DECOUPLING", &status);
  if (status != 0) {
    if (mode == 1)
      FatalError("HYDRODYNAMIC_MODULE: \"mode\" 1 takes the flow from decoupling data: the section "
                 "\"DECOUPLING\" with \"file_name\" is missing");
    return;
  }
  if (mode == 2) SkfReadLogical("include", dc.include, false);
  if (mode == 1 || dc.include != 0) {
    if (mode == 1) {
      if (SkfReadInputFile("file_name", dc.fileName) != 0 || dc.fileName.empty())
        FatalError("DECOUPLING: \"file_name\" is missing: mode 1 reads the flow from it");
    } else if (SkfReadResultFile("file_name", dc.fileName) != 0 || dc.fileName.empty()) {
      FatalError("DECOUPLING: \"file_name\" is missing: the flow is written to it");
    }
    SkfReadInt("time_step_frequency", dc.frequency, 1);
    if (dc.frequency < 1)
      FatalError("DECOUPLING: \"time_step_frequency\" must be at least 1, not " + std::to_string(dc.frequency));
    SkfReadOption("precision", dc.precision, {1, 2}, 2);
    SkfReadDouble("drift_tolerance", dc.driftTolerance, 1e-6);
    // Written as a negation so that NaN is refused as well.
    if (!(dc.driftTolerance > 0.0))
      FatalError("DECOUPLING: \"drift_tolerance\" must be positive");
    // Face and element numbers of the file are those of the whole mesh: one process writes and
    // reads it.
    if (g_log.numProcesses > 1)
      FatalError("DECOUPLING: decoupling files are written and read by single-process runs; run this "
                 "model without mpirun (or leave out \"include\" in the computing run)");
  }
  SkfCloseSection();
}

// Only a mode-2 run with "include" writes. The accumulators are 1-based: face-sized for face
// volumes, element-sized for sources and clipped volumes. The start record written at the end
// opens the first interval with zero volumes.
void OpenDecouplingWriteHD(HDModule& hd, const MeshData& mesh) {
  DecouplingHD& dc = hd.decoupling;
  if (hd.mode != 2 || dc.include == 0) return;
  dc.numElements = hd.numElements;
  dc.numFaces = mesh.faces.numFaces;
  dc.fingerprint = MeshFingerprint(mesh);
  for (auto* a : {&dc.faceVolume})
    a->assign(static_cast<std::size_t>(dc.numFaces) + 1, 0.0);
  for (auto* a : {&dc.sourceVolume, &dc.clippedVolume})
    a->assign(static_cast<std::size_t>(dc.numElements) + 1, 0.0);
  if (!SkfCreateParentFolders(dc.fileName)) FatalError("DECOUPLING: Unable to create the folder of " + dc.fileName);
  DataFile& df = dc.file;
  const int items = ItemCount(dc.precision);
  VdsInitHeader(df, kVdsFileKindData, "Decoupled flow", std::string("Tavrin FM ") + TAVRIN_VERSION, items);
  VdsSetDataType(df, 0);
  VdsSetProjection(df, mesh.projection.empty() ? "NON-UTM" : mesh.projection, mesh.origin[0], mesh.origin[1], 0.0);
  VdsSetNeqCalendarAxis(df, FormatDateTime(hd.simStart));
  int item = 1;
  for (const ItemDef& d : kItems) {
    const std::int32_t n = d.faces ? dc.numFaces : dc.numElements;
    VdsSpatialAxis axis;
    axis.dimension = 1;
    axis.n[0] = n;
    for (int part = 0; part < (d.twoPart && dc.precision == 2 ? 2 : 1); ++part) {
      // Relies on the enum order: kFaceVolume and every kind after it are volumes summed over the
      // interval; the rest are instantaneous states.
      VdsDefineItem(df, item, 999, std::string(d.name) + (part == 1 ? " (low part)" : ""), n,
                    d.kind >= kFaceVolume ? kVdsStepAccumulated : kVdsInstantaneous);
      VdsSetItemAxis(df, item, axis);
      ++item;
    }
  }
  VdsDefineStaticItem(df, "Decoupling layout", VdsStaticType::kInt32, 6);
  VdsDefineStaticItem(df, "Still-water depth", VdsStaticType::kDouble, dc.numElements);
  VdsCreateFile(df, dc.fileName);
  // The layout holds the version, precision, element and face counts, and the fingerprint split
  // into high and low 32 bits. OpenDecouplingReadHD reassembles and compares them.
  const std::int32_t layout[6] = {kLayoutVersion,
                                  dc.precision,
                                  dc.numElements,
                                  dc.numFaces,
                                  static_cast<std::int32_t>(static_cast<std::uint32_t>(dc.fingerprint >> 32)),
                                  static_cast<std::int32_t>(static_cast<std::uint32_t>(dc.fingerprint))};
  VdsWriteStaticInt(df, layout, 6);
  // The +1 skips entry 0 of the 1-based depth array.
  VdsWriteStaticDouble(df, hd.d.data() + 1, dc.numElements);
  dc.writing = true;
  WriteRecord(hd, hd.startStep * hd.stepLength, hd.startStep);
}

// Adds the volumes of the step just taken: face flux times dt per face, plus the source and
// clipped volumes per element.
void AccumulateDecouplingHD(HDModule& hd, const MeshData& mesh) {
  DecouplingHD& dc = hd.decoupling;
  if (!dc.writing) return;
  const FaceFluxViewHD v = FaceFluxesHD(hd, mesh);
  double* fv = dc.faceVolume.data();
  double* sv = dc.sourceVolume.data();
  double* cv = dc.clippedVolume.data();
  const double dt = v.dt;
  ForEach(1, dc.numFaces, [=](std::int32_t f) { fv[f] += v.faceFlux[f] * dt; });
  ForEach(1, dc.numElements, [=](std::int32_t e) {
    sv[e] += v.SourceVolume(e);
    cv[e] += v.ClippedVolume(e);
  });
}

// Steps at or before startStep are skipped, because the start record already holds them. With
// frequency 3, records are written at startStep + 3, + 6 and so on, and at the last step.
void WriteDecouplingHD(HDModule& hd, std::int32_t step, double time, bool last) {
  DecouplingHD& dc = hd.decoupling;
  if (!dc.writing || step <= hd.startStep) return;
  ++dc.stepsInInterval;
  dc.lastStep = step;
  dc.lastTime = time;
  if (dc.stepsInInterval >= dc.frequency || last) WriteRecord(hd, time, step);
}

// Writes any steps gathered since the last record, so their volumes are not lost, then closes the
// file.
void CloseDecouplingHD(HDModule& hd) {
  DecouplingHD& dc = hd.decoupling;
  if (!dc.writing && !dc.reading) return;
  if (dc.writing && dc.stepsInInterval > 0) WriteRecord(hd, dc.lastTime, dc.lastStep);
  VdsClose(dc.file);
  dc.writing = dc.reading = false;
}

// Zeroing the count first stops CloseDecouplingHD from writing a final record.
void AbandonDecouplingHD(HDModule& hd) {
  DecouplingHD& dc = hd.decoupling;
  dc.stepsInInterval = 0;
  CloseDecouplingHD(hd);
}

void OpenDecouplingReadHD(HDModule& hd, const MeshData& mesh, double t0, double t1) {
  DecouplingHD& dc = hd.decoupling;
  DataFile& df = dc.file;
  int status = 0;
  if (VdsOpenRead(df, dc.fileName, {}, &status) != 0)
    Refuse(dc, "cannot be read as decoupling data (" + VdsErrorMessage(status) +
                   "): the file is missing, damaged or was cut short");
  std::vector<std::int32_t> layout;
  // Needs at least the two static items and a six-entry layout with this engine's version.
  if (VdsStaticCount(df) < 2 || VdsReadStaticInt(df, 1, layout, &status) != 0 || layout.size() != 6 ||
      layout[0] != kLayoutVersion)
    Refuse(dc, "is not a decoupling file of this engine");
  dc.precision = layout[1];
  dc.numElements = layout[2];
  dc.numFaces = layout[3];
  // Reassembles the fingerprint from its high and low 32-bit parts.
  const std::uint64_t stored = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(layout[4])) << 32) |
                               static_cast<std::uint64_t>(static_cast<std::uint32_t>(layout[5]));
  if (dc.numElements != hd.numElements || dc.numFaces != mesh.faces.numFaces || stored != MeshFingerprint(mesh))
    Refuse(dc, "was written on another mesh (" + std::to_string(dc.numElements) + " elements, " +
                   std::to_string(dc.numFaces) + " faces) than this run's (" + std::to_string(hd.numElements) +
                   " elements, " + std::to_string(mesh.faces.numFaces) + " faces)");
  // The item count must agree with the precision stored in the layout.
  if (df.itemCount != ItemCount(dc.precision)) Refuse(dc, "is not a decoupling file of this engine");
  std::vector<double> d;
  if (VdsReadStaticDouble(df, 2, d, &status) != 0 || d.size() != static_cast<std::size_t>(dc.numElements))
    Refuse(dc, "the still-water depth cannot be read");
  DateTime fileStart;
  if (!ParseFileDate(df.time.start, fileStart)) Refuse(dc, "bad start date '" + df.time.start + "'");
  // Record times count from the file's start date; adding `shift` turns them into seconds since
  // this run's start.
  const double shift = DiffSeconds(fileStart, hd.simStart);  // file time 0 in run seconds
  const std::int64_t records = df.time.count;
  dc.times.resize(static_cast<std::size_t>(records));
  for (std::int64_t k = 0; k < records; ++k) {
    // A negative step number marks a failure record; only the records before it are kept.
    if (VdsStepNumber(df, k) < 0) {
      dc.times.resize(static_cast<std::size_t>(k));  // a failure record ends the usable data
      break;
    }
    dc.times[static_cast<std::size_t>(k)] = VdsStepTime(df, k) + shift;
  }
  // True when there are at least two records and they span [a, b] within kTimeTolerance.
  const auto covered = [&](double a, double b) {
    return dc.times.size() >= 2 && dc.times.front() <= a + kTimeTolerance && dc.times.back() >= b - kTimeTolerance;
  };
  if (!covered(t0, t1)) {
    const std::string have = dc.times.size() < 2 ? std::string("fewer than two records")
                                                 : "from " + FormatDateTime(AddSeconds(hd.simStart, dc.times.front())) +
                                                       " to " + FormatDateTime(AddSeconds(hd.simStart, dc.times.back()));
    Refuse(dc, "holds the flow " + have + ", which does not cover the run from " +
                   FormatDateTime(AddSeconds(hd.simStart, t0)) + " to " + FormatDateTime(AddSeconds(hd.simStart, t1)));
  }
  // A file cut short (a killed run, a partial copy) is refused now, not in the middle of the run:
  // the last record used must read back whole.
  {
    // Finds the first record at or after t1, or the last one. Its last item is an element-sized
    // volume, so it works as a read probe of n elements.
    std::int64_t last = 1;
    while (last + 1 < static_cast<std::int64_t>(dc.times.size()) && dc.times[static_cast<std::size_t>(last)] < t1 - kTimeTolerance)
      ++last;
    dc.buffer.resize(static_cast<std::size_t>(dc.numElements));
    if (VdsReadDynamic(df, df.itemCount, last, dc.buffer.data(), dc.numElements, 0, &status) != 0)
      Refuse(dc, "record " + std::to_string(last) + " cannot be read (" + VdsErrorMessage(status) +
                     "): the file is damaged or was cut short");
  }
  dc.reading = true;
  // The state of t0: the stored state at the record of t0, or interpolated inside an interval;
  // the depth is taken from the file once and integrated from then on.
  const std::int32_t ne = hd.numElements;
  // The stored depth is 0-based; the model's is 1-based.
  for (std::int32_t e = 1; e <= ne; ++e) hd.d[e] = d[static_cast<std::size_t>(e - 1)];
  std::int64_t k = 1;
  // k becomes the first record at or after t0 (or the last record), so interval k holds t0.
  while (k + 1 < static_cast<std::int64_t>(dc.times.size()) && dc.times[static_cast<std::size_t>(k)] < t0)
    ++k;
  LoadInterval(hd, k);
  const double ta = dc.times[static_cast<std::size_t>(k - 1)], tb = dc.times[static_cast<std::size_t>(k)];
  // Example: ta = 0, tb = 600, t0 = 150 gives w = 0.25. An interval of zero length uses its end.
  const double w = tb > ta ? std::clamp((t0 - ta) / (tb - ta), 0.0, 1.0) : 1.0;
  for (std::int32_t e = 1; e <= ne; ++e) {
    const std::size_t i = static_cast<std::size_t>(e);
    // Clamped at zero, since interpolated float depths can dip just below it.
    hd.h[e] = std::max(0.0, dc.storedDepth0[i] + w * (dc.storedDepth1[i] - dc.storedDepth0[i]));
    hd.p[e] = dc.p0[i] + w * (dc.p1[i] - dc.p0[i]);
    hd.q[e] = dc.q0[i] + w * (dc.q1[i] - dc.q0[i]);
    hd.wet[e] = WetAt(dc, i, w);
    hd.eta[e] = hd.h[e] - hd.d[e];
  }
  CalcVelocityFromFlux(hd);
}

// Returns 0 without change for a non-positive step and -1 when the file ends before t1. Example
// with records at 0, 600 and 1200 and a step from 300 to 900: each interval adds share 0.5 of its
// volumes, and the fluxes are taken at endWeight 0.5 of the second interval.
int StepDecoupledHD(HDModule& hd, const MeshData& mesh, double t0, double t1) {
  DecouplingHD& dc = hd.decoupling;
  SolverWorkHD& w = hd.work;
  const std::int32_t ne = hd.numElements, nf = dc.numFaces;
  const double dt = t1 - t0;
  if (!(dt > 0.0)) return 0;
  if (dc.times.empty() || t1 > dc.times.back() + kTimeTolerance) return -1;
  std::vector<double>& flux = w.faceMass;
  flux.assign(static_cast<std::size_t>(nf) + 1, 0.0);
  w.massSource.assign(static_cast<std::size_t>(ne) + 1, 0.0);
  w.massSources = true;
  w.clippedVolume.assign(static_cast<std::size_t>(ne) + 1, 0.0);
  w.hStart.assign(hd.h.begin(), hd.h.end());
  w.h0.clear();
  // The intervals that overlap [t0, t1], each by its share of its volumes.
  double endWeight = 1.0;
  std::int64_t k = 1;
  while (k < static_cast<std::int64_t>(dc.times.size())) {
    const double ta = dc.times[static_cast<std::size_t>(k - 1)], tb = dc.times[static_cast<std::size_t>(k)];
    // Skips intervals that end at or before t0.
    if (tb <= t0 + kTimeTolerance) {
      ++k;
      continue;
    }
    // Stops at an interval that starts at or after t1.
    if (ta >= t1 - kTimeTolerance) break;
    LoadInterval(hd, k);
    const double share = (std::min(tb, t1) - std::max(ta, t0)) / (tb - ta);
    for (std::int32_t f = 1; f <= nf; ++f) flux[f] += share * dc.faceVolume[static_cast<std::size_t>(f)];
    for (std::int32_t e = 1; e <= ne; ++e) {
      w.massSource[e] += share * dc.sourceVolume[static_cast<std::size_t>(e)];
      w.clippedVolume[e] += share * dc.clippedVolume[static_cast<std::size_t>(e)];
    }
    endWeight = (std::min(tb, t1) - ta) / (tb - ta);
    // Breaking here leaves the last interval loaded, so its ends supply the fluxes and wet state
    // below.
    if (tb >= t1 - kTimeTolerance) break;
    ++k;
  }
  // Volumes into the view's units: face fluxes in m3/s, sources in m/s of depth; the depth is
  // the start depth plus the net volume over the element's area.
  const double* area = VolumeAreasHD(hd, mesh);
  std::vector<double>& net = dc.values;
  net.assign(static_cast<std::size_t>(ne) + 1, 0.0);
  const FaceTable& fc = mesh.faces;
  double in = 0.0, out = 0.0;
  for (std::int32_t f = 1; f <= nf; ++f) {
    const double v = flux[f];
    const std::int32_t L = fc.left[f], R = fc.right[f];
    // A positive face volume leaves the left element and enters the right one.
    if (L >= 1 && L <= ne) net[static_cast<std::size_t>(L)] -= v;
    if (R >= 1 && R <= ne) net[static_cast<std::size_t>(R)] += v;
    // A face without a right element is open: positive volumes count as outflow, negative ones as
    // inflow.
    if (R <= 0) (v > 0.0 ? out : in) += std::fabs(v);
    // The volume becomes a rate in m3/s.
    flux[f] = v / dt;
  }
  double source = 0.0;
  for (std::int32_t e = 1; e <= ne; ++e) {
    const std::size_t i = static_cast<std::size_t>(e);
    double h = w.hStart[i] + (net[i] + w.massSource[e] + w.clippedVolume[e]) / area[e];
    source += w.massSource[e];
    if (h < 0.0) {  // storage rounding in a draining element: clipped, and booked as such
      // Example: h = -1e-7 m on an area of 100 m2 adds 1e-5 m3 to the clipped volume, and the
      // depth is set to 0.
      w.clippedVolume[e] -= h * area[e];
      h = 0.0;
    }
    hd.clippedVolume += w.clippedVolume[e];
    hd.h[e] = h;
    // Turned into a rate of depth change in m/s.
    w.massSource[e] /= area[e] * dt;
    const double p = dc.p0[i] + endWeight * (dc.p1[i] - dc.p0[i]);
    const double q = dc.q0[i] + endWeight * (dc.q1[i] - dc.q0[i]);
    hd.p[e] = p;
    hd.q[e] = q;
    hd.wet[e] = WetAt(dc, i, endWeight);
    hd.eta[e] = h - hd.d[e];
    // Drift against the stored depth where the step ends on a record.
    if (endWeight >= 1.0 - 1e-12) {
      const double drift = std::fabs(h - dc.storedDepth1[i]);
      if (drift > dc.maxDrift) dc.maxDrift = drift;
      // The post-increment counts every exceedance but warns only at the first one.
      if (drift > dc.driftTolerance && dc.driftWarnings++ == 0)
        Warning("DECOUPLING: the depth integrated from the stored volumes differs from the stored depth by " +
                FormatNumber(drift) + " m in element " + std::to_string(e) + " at " +
                FormatDateTime(AddSeconds(hd.simStart, t1)) + " (tolerance " + FormatNumber(dc.driftTolerance) +
                " m); the flow file may come from another set-up");
    }
  }
  hd.boundaryInflow += in;
  hd.boundaryOutflow += out;
  hd.sourceVolume += source;
  // Records the step length, then derives the velocities from the interpolated fluxes.
  w.subStep = dt;
  CalcVelocityFromFlux(hd);
  return 0;
}

// Printed only by a reading run (mode 1) that loaded record times.
void PrintDecouplingSummaryHD(const HDModule& hd) {
  const DecouplingHD& dc = hd.decoupling;
  if (hd.mode != 1 || dc.times.empty()) return;
  PrintLine("");
  PrintLine(" Decoupled flow");
  PrintLine(" --------------");
  IndentedMessage("Flow file                : %", dc.fileName);
  IndentedMessage("Largest depth drift (m)  : %", FormatNumber(dc.maxDrift));
  if (dc.driftWarnings > 0)
    IndentedMessage("Depths above tolerance   : %", static_cast<long long>(dc.driftWarnings));
}
