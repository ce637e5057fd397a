/*
 * Writes and reads the program's result files as NetCDF data sets. A header is built in memory by
 * the VdsInit, VdsSet and VdsDefine calls, and VdsCreateFile puts it on disk. After that come the
 * static items in their order, then the dynamic items, item by item and step by step, and finally
 * VdsClose. One DataFile record carries all state between calls: openMode 0 while the header is
 * built, 2 while writing and 1 while reading. A classic-format file leaves the NetCDF library once
 * its header and static items are on disk; its records are then written with pwrite at offsets
 * read back from that header, and the record count is patched in last. A compressed NetCDF-4 file
 * stays in the library throughout. Reading rebuilds the items from their numbering attributes, and
 * separate stdio streams are handed out as numbered file units.
 */
#include "base/DataFile.h"

#include <fcntl.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>
#include <set>

#include "base/DateTime.h"
#include "base/Log.h"
#include "base/Termination.h"
#include "base/Units.h"
#include "platform/NetCdfCheck.h"
#include "platform/Projection.h"
#include "platform/System.h"
#include "setup/SetupFile.h"

namespace {

// Name of the scalar variable that holds the UGRID topology attributes of a 2-D mesh; node, face
// and item variables name it in their "mesh" attribute.
constexpr const char* kMeshVar = "mesh";
// Upper bound on the item count that VdsInitHeader accepts.
constexpr int kMaxItems = 100000;
// Longest item or static item name, in bytes, that the define calls accept.
constexpr std::size_t kMaxItemName = 80;
// Longest projection text that VdsSetProjection accepts.
constexpr std::size_t kMaxProjection = 1024;

// Files this process has open for reading: a result file must never be created over one.
std::set<std::string>& FilesOpenForReading() {
  // VdsOpenRead adds canonical paths here and VdsClose of a read file erases them; ProtectedPath
  // consults the set. As a function-local static, it is built on first use.
  static std::set<std::string> files;
  return files;
}

// The absolute path with ".", ".." and symbolic links resolved, also for a file that does not
// exist yet (its existing folders are resolved).
std::string CanonicalPath(const std::string& name) { return CanonicalFileName(name); }

// Records the failure; with a status returns the code, otherwise stops the run.
int Fail(DataFile& df, int code, const std::string& detail, int* status) {
  // The detail is stored even when the caller takes the code, so errorText can be read after a
  // failure that did not stop the run.
  df.errorText = detail;
  if (status != nullptr) {
    *status = code;
    return code;
  }
  std::string message;
  // kVdsOpen has its own wording. Other codes are turned into text by VdsErrorMessage; for
  // example, code 201 on "out.vds1" with detail "x" reads "VDS Error: Unable to read static item
  // for out.vds1: x".
  if (code == kVdsOpen) {
    message = "VDS open error on " + df.fileName;
  } else {
    message = "VDS Error: " + VdsErrorMessage(code);
    // A record whose fileName is the text "unknown" gets no file part in the message.
    if (df.fileName != "unknown") message += " for " + df.fileName;
  }
  if (!detail.empty()) message += ": " + detail;
  FatalError(message);
}

// The success counterpart of Fail: it sets the status when one is given and returns kVdsOk either
// way, so callers can return its result directly.
int Ok(int* status) {
  if (status != nullptr) *status = kVdsOk;
  return kVdsOk;
}

// The NetCDF library's text for a return code, used in failure details.
std::string NcText(int rc) { return nc_strerror(rc); }

// Data types 2000 to 2004 are the mesh ones. VdsCreateFile demands one of them for .vdsu files,
// DefineFile picks the integer custom block for them, and VdsOpenRead corrects any other value to
// 2000.
bool IsMeshDataType(std::int32_t dataType) { return dataType >= 2000 && dataType <= 2004; }


// Minimum and maximum of the values that count (not delete values, NaN or infinities). The
// loop keeps running extremes in the value type, so it vectorises for item values.
template <class T>
void Gather(const T* values, std::int64_t n, float deleteValue, double& mn, double& mx,
            std::int64_t& counted) {
  using V = std::conditional_t<std::is_integral_v<T>, double, T>;
  // The delete value is converted to the working type, so float items compare against exactly the
  // stored float.
  const V del = static_cast<V>(deleteValue);
  const V top = std::numeric_limits<V>::max(), bottom = std::numeric_limits<V>::lowest();
  // Running extremes start at the opposite ends of the type, so the first counted value replaces
  // both.
  V lo = top, hi = bottom;
  std::int64_t skipped = 0;
#pragma omp simd reduction(min : lo) reduction(max : hi) reduction(+ : skipped)
  for (std::int64_t i = 0; i < n; ++i) {
    const V v = static_cast<V>(values[i]);
    // v - v is zero only for finite values (NaN - NaN and inf - inf give NaN). The bitwise &
    // evaluates both tests without a branch inside the simd loop.
    const bool use = (v != del) & (v - v == V(0));  // false for NaN and infinities
    // A value that does not count is replaced by the neutral extreme for each side, so it can
    // never move lo or hi.
    const V forLo = use ? v : top, forHi = use ? v : bottom;
    lo = forLo < lo ? forLo : lo;
    hi = forHi > hi ? forHi : hi;
    skipped += static_cast<std::int64_t>(!use);
  }
  // c is the number of values counted in this call alone.
  const std::int64_t c = n - skipped;
  // A call that counts nothing leaves mn, mx and counted untouched, so an item holding only delete
  // values keeps counted 0 and its summary shows "-".
  if (c == 0) return;
  // The first call that counts anything overwrites mn and mx, and later calls only widen them.
  // Example: {1, delete, 5} gives 1..5 with counted 2; a later call with {0, 3} gives 0..5 with
  // counted 4.
  if (counted == 0) {
    mn = static_cast<double>(lo);
    mx = static_cast<double>(hi);
  } else {
    mn = std::min(mn, static_cast<double>(lo));
    mx = std::max(mx, static_cast<double>(hi));
  }
  counted += c;
}

// "YYYY-MM-DD hh:mm:ss" into a date; false when malformed or not a real date.
bool ParseDate(std::string_view text, DateTime& out) {
  CalendarDate c;
  int sec = 0;
  char tail = 0;
  const std::string t(text);
  // The length must be exactly 19 and all six fields must convert; the trailing %c would raise the
  // count to 7 if anything followed the seconds.
  if (t.size() != 19 || std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &c.year, &c.month,
                                    &c.day, &c.hour, &c.minute, &sec, &tail) != 6)
    return false;
  // Each separator is checked at its fixed column, because sscanf's %d skips blanks and accepts
  // signs and could otherwise take fields of shifted width.
  if (t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return false;
  c.second = sec;
  // Text that parses but names no real moment, such as a 30 February, is refused here.
  if (!IsValidCalendarDate(c)) return false;
  out = MakeDateTime(c);
  return true;
}

// The attribute helpers return true only on NC_NOERR, so callers chain them with && and stop at
// the first failing one.
bool PutText(int ncid, int var, const char* name, const std::string& value) {
  return nc_put_att_text(ncid, var, name, value.size(), value.c_str()) == NC_NOERR;
}
bool PutInt(int ncid, int var, const char* name, std::int32_t value) {
  return nc_put_att_int(ncid, var, name, NC_INT, 1, &value) == NC_NOERR;
}
bool PutDouble(int ncid, int var, const char* name, const double* values, std::size_t n) {
  return nc_put_att_double(ncid, var, name, NC_DOUBLE, n, values) == NC_NOERR;
}

// Only NC_CHAR attributes of at most 1 MiB (1 << 20 bytes) are read; any other type or a missing
// attribute gives false and leaves out unchanged.
bool GetText(int ncid, int var, const char* name, std::string& out) {
  std::size_t len = 0;
  nc_type type = 0;
  if (nc_inq_att(ncid, var, name, &type, &len) != NC_NOERR || type != NC_CHAR) return false;
  if (len > (1u << 20)) return false;
  out.assign(len, '\0');
  if (len > 0 && nc_get_att_text(ncid, var, name, out.data()) != NC_NOERR) return false;
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return true;
}
// Reads a numeric attribute of up to maxLen values and refuses text types; the nc_get_att_* call
// converts the stored number type to T. A zero-length attribute succeeds with an empty vector.
template <class T>
bool GetNumbers(int ncid, int var, const char* name, std::vector<T>& out, std::size_t maxLen) {
  std::size_t len = 0;
  nc_type type = 0;
  if (nc_inq_att(ncid, var, name, &type, &len) != NC_NOERR || len > maxLen) return false;
  if (type == NC_CHAR || type == NC_STRING) return false;
  out.resize(len);
  if (len == 0) return true;
  int rc = 0;
  if constexpr (std::is_same_v<T, double>) rc = nc_get_att_double(ncid, var, name, out.data());
  else if constexpr (std::is_same_v<T, float>) rc = nc_get_att_float(ncid, var, name, out.data());
  else rc = nc_get_att_int(ncid, var, name, out.data());
  return rc == NC_NOERR;
}
// Exactly one value is required. A missing or longer attribute leaves out as it was, which lets
// readers keep their defaults for optional attributes.
template <class T>
bool GetNumber(int ncid, int var, const char* name, T& out) {
  std::vector<T> v;
  if (!GetNumbers(ncid, var, name, v, 1) || v.size() != 1) return false;
  out = v[0];
  return true;
}

// The static items of a flexible-mesh file, in their fixed order.
struct MeshStatic {
  // Name shown in the summary table and stored as long_name.
  const char* name;
  // NetCDF variable name of the static item.
  const char* var;
  VdsStaticType type;
  bool onNodes;  // else on elements
};
// The position in this table is the static item number (1 to 9) of a .vdsu file: WriteStatic
// writes in this order, and ReadStatic and VdsOpenRead check mesh sizes by these positions.
constexpr MeshStatic kMeshStatics[9] = {
    {"Node id", "mesh_node_id", VdsStaticType::kInt32, true},
    {"X-coord", "mesh_node_x", VdsStaticType::kDouble, true},
    {"Y-coord", "mesh_node_y", VdsStaticType::kDouble, true},
    {"Z-coord", "mesh_node_z", VdsStaticType::kFloat, true},
    {"Code", "mesh_node_code", VdsStaticType::kInt32, true},
    {"Element id", "mesh_face_id", VdsStaticType::kInt32, false},
    {"Element type", "mesh_face_type", VdsStaticType::kInt32, false},
    {"No of nodes", "mesh_face_node_count", VdsStaticType::kInt32, false},
    {"Connectivity", "mesh_face_nodes", VdsStaticType::kInt32, false},
};
// 1-based static numbers; the matching index into df.statics is the number minus 1.
constexpr int kStaticNodeX = 2, kStaticNodeY = 3, kStaticNodeCount = 8, kStaticConnectivity = 9;

// int32 maps to NC_INT and float to NC_FLOAT; any other static type is stored as NC_DOUBLE.
nc_type NcType(VdsStaticType t) {
  switch (t) {
    case VdsStaticType::kInt32: return NC_INT;
    case VdsStaticType::kFloat: return NC_FLOAT;
    default: return NC_DOUBLE;
  }
}
const char* StaticTypeName(VdsStaticType t) {
  switch (t) {
    case VdsStaticType::kInt32: return "int32";
    case VdsStaticType::kFloat: return "float";
    default: return "double";
  }
}

// Equidistant-time axes carry plain seconds. Calendar axes carry the CF form "seconds since
// <start>", which VdsOpenRead parses back into time.start.
std::string TimeUnits(const VdsTimeAxis& t) {
  if (t.kind == kVdsEqTime) return "seconds";
  return "seconds since " + t.start;
}

// A mesh's sizes are custom integer positions 1 to 3 (nodes, elements, dimension). When the block
// is shorter, the helpers give 0 nodes, 0 elements and dimension 2.
std::int64_t MeshNodes(const DataFile& df) { return df.customInt.size() >= 1 ? df.customInt[0] : 0; }
std::int64_t MeshElements(const DataFile& df) { return df.customInt.size() >= 2 ? df.customInt[1] : 0; }
int MeshDimension(const DataFile& df) { return df.customInt.size() >= 3 ? df.customInt[2] : 2; }

// Canonical forms are compared on both sides, so a relative spelling or a link to the setup file,
// the log, an input or a file open for reading still counts as the same file.
bool ProtectedPath(const std::string& canonical) {
  if (FilesOpenForReading().count(canonical) > 0) return true;
  for (const std::string& p : {g_setup.fileName, g_setup.logName, g_log.fileName})
    if (!p.empty() && CanonicalPath(p) == canonical) return true;
  for (const std::string& p : g_setup.inputFiles)
    if (CanonicalPath(p) == canonical) return true;
  return false;
}

// Classic files keep the library's buffer only while the header and the static items are
// written: it is sized by what they hold (a few pages for a point series, up to 4 MiB for the
// mesh of a large flexible-mesh file; 4 MiB measured best, docs/performance.md).
std::size_t HeaderBufferSize(const DataFile& df) {
  // Starts at 16 KiB plus 1 KiB per item, then adds the static values and, for meshes, 40 bytes
  // per node and 72 per element.
  std::uint64_t bytes = 16384 + 1024 * static_cast<std::uint64_t>(df.itemCount);
  for (const VdsStaticItem& st : df.statics)
    bytes += static_cast<std::uint64_t>(st.elements) * (st.type == VdsStaticType::kDouble ? 8 : 4);
  if (df.kind == VdsKind::kVdsu)
    bytes += static_cast<std::uint64_t>(MeshNodes(df)) * 40 + static_cast<std::uint64_t>(MeshElements(df)) * 72;
  constexpr std::uint64_t kMin = 65536, kMax = 4u << 20;
  // The size doubles from 64 KiB until it covers the bytes or reaches 4 MiB. Example: 3 items and
  // one double static of 1000 values give 16384 + 3072 + 8000 = 27456, so 65536; a mesh of 100000
  // nodes and 190000 elements goes past the cap and gets 4194304.
  std::uint64_t size = kMin;
  while (size < bytes && size < kMax) size *= 2;
  return static_cast<std::size_t>(size);
}

// Locks a result file against other processes before it is created (no truncation before the
// lock is held). Returns the descriptor, -1 with `why` set when another process holds the lock,
// or -2 when no lock can be had here (the file is then created without one).
int LockResultFile(const std::string& fileName, std::string& why) {
  // O_CREAT without O_TRUNC, so a file that another run is writing keeps its bytes when this open
  // succeeds but the lock does not.
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -2;
  // The zeroed l_start and l_len make the write lock cover the whole file.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // An open-file-description lock belongs to this descriptor rather than to the process, and
  // F_OFD_SETLK fails at once instead of waiting.
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return fd;
  const int err = errno;
  ::close(fd);
  // EACCES and EAGAIN are the answers to a conflicting lock; any other error gives -2 and creation
  // goes on without a lock.
  if (err == EACCES || err == EAGAIN) {
    why = "another run is writing this file";
    return -1;
  }
  return -2;
}

// Declared early because VdsCreateFile and WriteStatic call it before the record helpers it relies
// on are defined.
bool FinishHeader(DataFile& df, std::string& why);

// False when the file being written has been deleted (its folder removed): the records would go
// to a file no one can open.
bool StillLinked(const DataFile& df, std::string& why) {
  // Uses the record descriptor once direct writing has started, otherwise the lock descriptor. An
  // open descriptor stays valid after its name is removed, and st_nlink 0 means no name is left.
  // Without any descriptor the answer is true.
  const int fd = df.recordFd >= 0 ? df.recordFd : df.lockFd;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_nlink > 0) return true;
  why = "the file was deleted while the run writes it";
  return false;
}

}  // namespace

// Codes without a text give "Unknown error: " with the number, so a message never comes out empty.
std::string VdsErrorMessage(int code) {
  switch (code) {
    case 101: return "Unable to open VDS file";
    case 102: return "Invalid type of VDS file";
    case 103: return "Invalid item number";
    case 104: return "Unable to detect number of static items";
    case 105: return "Invalid item";
    case 106: return "Invalid spatial axis";
    case 107: return "Invalid time axis";
    case 108: return "Unable to add custom block";
    case 109: return "Unable to get custom block value";
    case 110: return "Unable to set custom block value";
    case 201: return "Unable to read static item";
    case 202: return "Unable to read dynamic item";
    case 203: return "Static read call after dynamic";
    case 204: return "Unable to skip data";
    case 205: return "Unable to flush file";
    case 301: return "Unable to create header";
    case 302: return "Unable to create file";
    case 401: return "Unable to write static item";
    case 402: return "Unable to write dynamic item";
    case 403: return "Static write call after dynamic";
    case 501: return "Unable to locate static block";
    case 502: return "Unable to locate dynamic block";
    default: return "Unknown error: " + std::to_string(code);
  }
}

// Only the last extension of the leaf counts, compared without case: "run/Out.VDS2" gives kVds2,
// while "a.vds2.bak" and a name without a dot give kUnknown.
VdsKind VdsKindFromName(std::string_view fileName) {
  const std::string leaf = PathLeaf(std::string(fileName));
  const std::size_t dot = leaf.rfind('.');
  if (dot == std::string::npos) return VdsKind::kUnknown;
  std::string ext = leaf.substr(dot + 1);
  // The unsigned char cast keeps tolower's argument in its defined range for bytes above 127.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "vds0") return VdsKind::kVds0;
  if (ext == "vds1") return VdsKind::kVds1;
  if (ext == "vds2") return VdsKind::kVds2;
  if (ext == "vds3") return VdsKind::kVds3;
  if (ext == "vdsu") return VdsKind::kVdsu;
  return VdsKind::kUnknown;
}

// These names are both the file extensions and the stored "vds_kind" attribute, which VdsOpenRead
// compares with the kind taken from the file name.
const char* VdsKindName(VdsKind kind) {
  switch (kind) {
    case VdsKind::kVds0: return "vds0";
    case VdsKind::kVds1: return "vds1";
    case VdsKind::kVds2: return "vds2";
    case VdsKind::kVds3: return "vds3";
    case VdsKind::kVdsu: return "vdsu";
    default: return "unknown";
  }
}

// --- Header ----------------------------------------------------------------------------------

int VdsInitHeader(DataFile& df, std::int32_t fileKind, std::string_view title,
                  std::string_view creator, int itemCount, int* status) {
  // A file still held by the record is closed first with no status, so a failure in that close
  // ends the run.
  if (df.ncid >= 0 || df.recordFd >= 0) VdsClose(df, nullptr);
  // The reset clears every earlier setting, so the VdsSet and VdsDefine calls must come after this
  // one.
  df = DataFile{};
  if (itemCount < 0 || itemCount > kMaxItems)
    return Fail(df, kVdsCreateHeader, "number of items " + std::to_string(itemCount), status);
  df.fileKind = fileKind;
  df.title = std::string(title);
  df.creator = std::string(creator);
  df.itemCount = itemCount;
  // One empty slot per item. VdsCreateFile refuses to create the file until VdsDefineItem has
  // filled every slot.
  df.items.resize(static_cast<std::size_t>(itemCount));
  return Ok(status);
}

int VdsSetDataType(DataFile& df, std::int32_t dataType, int* status) {
  // Like every setter here, this refuses once openMode is non-zero: the header is fixed once the
  // file is created or opened.
  if (df.openMode != 0) return Fail(df, kVdsCreateHeader, "the file is already created", status);
  df.dataType = dataType;
  return Ok(status);
}

int VdsSetDeleteValue(DataFile& df, float value, int* status) {
  if (df.openMode != 0 || !std::isfinite(value))
    return Fail(df, kVdsCreateHeader, "delete value", status);
  df.deleteValue = value;
  // The double copy holds exactly the float's value.
  df.deleteValueDouble = value;
  return Ok(status);
}

// Positions are 1-based, and the block grows with zeros: setting position 3 on an empty block
// gives {0, 0, value}. For .vdsu files, positions 1 to 3 must hold nodes, elements and dimension.
int VdsSetCustomBlockInt(DataFile& df, int index, std::int32_t value, int* status) {
  if (df.openMode != 0 || index < 1 || index > kVdsMaxCustomBlock)
    return Fail(df, kVdsSetCustom, "index " + std::to_string(index), status);
  if (df.customInt.size() < static_cast<std::size_t>(index)) df.customInt.resize(index, 0);
  df.customInt[index - 1] = value;
  return Ok(status);
}

int VdsSetCustomBlockFloat(DataFile& df, int index, float value, int* status) {
  if (df.openMode != 0 || index < 1 || index > kVdsMaxCustomBlock)
    return Fail(df, kVdsSetCustom, "index " + std::to_string(index), status);
  if (df.customFloat.size() < static_cast<std::size_t>(index)) df.customFloat.resize(index, 0.0f);
  df.customFloat[index - 1] = value;
  return Ok(status);
}

// Fail writes errorText, hence the const_cast. Asking beyond the positions that were set or read
// fails instead of giving 0.
int VdsGetCustomBlockInt(const DataFile& df, int index, std::int32_t& value, int* status) {
  DataFile& d = const_cast<DataFile&>(df);
  if (index < 1 || static_cast<std::size_t>(index) > df.customInt.size())
    return Fail(d, kVdsGetCustom, "index " + std::to_string(index), status);
  value = df.customInt[index - 1];
  return Ok(status);
}

int VdsGetCustomBlockFloat(const DataFile& df, int index, float& value, int* status) {
  DataFile& d = const_cast<DataFile&>(df);
  if (index < 1 || static_cast<std::size_t>(index) > df.customFloat.size())
    return Fail(d, kVdsGetCustom, "index " + std::to_string(index), status);
  value = df.customFloat[index - 1];
  return Ok(status);
}

// Flag 1 makes VdsCreateFile write a deflated NetCDF-4 file; 0 makes a classic file with direct
// record writing.
int VdsSetCompression(DataFile& df, std::int32_t flag, int* status) {
  if (df.openMode != 0 || flag < 0 || flag > 1)
    return Fail(df, kVdsCreateHeader, "compression flag " + std::to_string(flag), status);
  df.compression = flag;
  return Ok(status);
}

// The text is turned into a coordinate reference system only at creation; "LONG/LAT" makes
// DefineFile label coordinates in degrees.
int VdsSetProjection(DataFile& df, std::string_view projection, double originX, double originY,
                     double orientation, int* status) {
  if (df.openMode != 0 || projection.size() > kMaxProjection || !std::isfinite(originX) ||
      !std::isfinite(originY) || !std::isfinite(orientation))
    return Fail(df, kVdsSpatialAxis, "projection", status);
  df.projection = std::string(projection);
  df.origin[0] = originX;
  df.origin[1] = originY;
  df.orientation = orientation;
  return Ok(status);
}

// The start must have the form "YYYY-MM-DD hh:mm:ss", and the step is in seconds and must be
// positive and finite.
int VdsSetTimeAxis(DataFile& df, std::string_view start, double step, std::string_view unit,
                   int* status) {
  DateTime d;
  if (df.openMode != 0 || !ParseDate(start, d))
    return Fail(df, kVdsTimeAxis, "start date \"" + std::string(start) + "\"", status);
  if (!std::isfinite(step) || step <= 0.0)
    return Fail(df, kVdsTimeAxis, "time step " + FormatNumber(step) + " s is not positive", status);
  // Each time-axis setter replaces the whole axis, so fields of an earlier kind (start, offset,
  // unit) do not survive.
  df.time = VdsTimeAxis{};
  df.time.kind = kVdsEqCalendar;
  df.time.start = std::string(start);
  df.time.step = step;
  df.time.unit = std::string(unit);
  return Ok(status);
}

// An equidistant axis in plain seconds: it keeps an offset instead of a start date.
int VdsSetEqTimeAxis(DataFile& df, double startOffset, double step, int* status) {
  if (df.openMode != 0 || !std::isfinite(startOffset) || !std::isfinite(step) || step <= 0.0)
    return Fail(df, kVdsTimeAxis, "time step " + FormatNumber(step) + " s is not positive", status);
  df.time = VdsTimeAxis{};
  df.time.kind = kVdsEqTime;
  df.time.startOffset = startOffset;
  df.time.step = step;
  return Ok(status);
}

int VdsSetNeqCalendarAxis(DataFile& df, std::string_view start, int* status) {
  DateTime d;
  if (df.openMode != 0 || !ParseDate(start, d))
    return Fail(df, kVdsTimeAxis, "start date \"" + std::string(start) + "\"", status);
  df.time = VdsTimeAxis{};
  df.time.kind = kVdsNeqCalendar;
  df.time.start = std::string(start);
  // The step is 0 for this kind; VdsOpenRead accepts a non-positive step only for non-equidistant
  // calendar axes.
  df.time.step = 0.0;
  return Ok(status);
}

// The value type must lie in 0 to 4, and the item type must be known. Redefining a number replaces
// the item as a whole, including its unit and axis.
int VdsDefineItem(DataFile& df, int number, std::int32_t itemType, std::string_view name,
                  std::int64_t elements, int valueType, int* status) {
  if (df.openMode != 0 || number < 1 || number > df.itemCount)
    return Fail(df, kVdsItemNumber, "item " + std::to_string(number), status);
  if (name.empty() || name.size() > kMaxItemName || elements < 1 || valueType < 0 || valueType > 4)
    return Fail(df, kVdsItem, "item " + std::to_string(number) + " \"" + std::string(name) + "\"", status);
  if (FindItemType(itemType) == nullptr)
    return Fail(df, kVdsItem, "item type " + std::to_string(itemType) + " is not known", status);
  VdsItem& it = df.items[number - 1];
  it = VdsItem{};
  it.name = std::string(name);
  it.itemType = itemType;
  // The unit starts as the item type's default; VdsSetItemUnit can replace it afterwards.
  it.unit = DefaultUnitOfItemType(itemType);
  it.elements = elements;
  it.valueType = valueType;
  // The default axis is dimension 0 for a single value and 1-D over all elements otherwise.
  it.axis.dimension = elements == 1 ? 0 : 1;
  it.axis.n[0] = elements;
  it.defined = true;
  return Ok(status);
}

// Only a defined item can take a unit, and the unit must belong to its item type according to
// ItemTypeAcceptsUnit.
int VdsSetItemUnit(DataFile& df, int number, std::int32_t unit, int* status) {
  if (df.openMode != 0 || number < 1 || number > df.itemCount || !df.items[number - 1].defined)
    return Fail(df, kVdsItemNumber, "item " + std::to_string(number), status);
  if (!ItemTypeAcceptsUnit(df.items[number - 1].itemType, unit))
    return Fail(df, kVdsItem,
                "unit " + std::to_string(unit) + " is not a unit of item type " +
                    std::to_string(df.items[number - 1].itemType),
                status);
  df.items[number - 1].unit = unit;
  return Ok(status);
}

// The axis sizes must multiply to the item's element count. Example: 200 elements accept a 2-D
// axis of 10 x 20 and refuse 10 x 21; dimension 0 gives product 1, so it fits only single-value
// items.
int VdsSetItemAxis(DataFile& df, int number, const VdsSpatialAxis& axis, int* status) {
  if (df.openMode != 0 || number < 1 || number > df.itemCount || !df.items[number - 1].defined)
    return Fail(df, kVdsItemNumber, "item " + std::to_string(number), status);
  std::int64_t product = 1;
  bool ok = axis.dimension >= 0 && axis.dimension <= 3;
  for (int d = 0; ok && d < axis.dimension; ++d) {
    // The test product <= INT64_MAX / n stops the running product from overflowing before it is
    // compared.
    ok = axis.n[d] >= 1 && std::isfinite(axis.origin[d]) && std::isfinite(axis.step[d]) &&
         axis.step[d] > 0.0 && product <= INT64_MAX / axis.n[d];
    if (ok) product *= axis.n[d];
  }
  if (!ok || product != df.items[number - 1].elements)
    return Fail(df, kVdsSpatialAxis,
                "the axis of item " + std::to_string(number) + " does not match its " +
                    std::to_string(df.items[number - 1].elements) + " elements",
                status);
  df.items[number - 1].axis = axis;
  return Ok(status);
}

// Static items are appended in call order. That order is their number and the order in which
// WriteStatic expects them; VdsCreateFile refuses any of them for .vdsu files.
int VdsDefineStaticItem(DataFile& df, std::string_view name, VdsStaticType type,
                        std::int64_t elements, std::int32_t itemType, std::int32_t unit,
                        int* status) {
  if (df.openMode != 0 || name.empty() || name.size() > kMaxItemName || elements < 1)
    return Fail(df, kVdsCreateHeader, "static item \"" + std::string(name) + "\"", status);
  VdsStaticItem s;
  s.name = std::string(name);
  s.type = type;
  s.elements = elements;
  s.itemType = itemType;
  s.unit = unit;
  df.statics.push_back(s);
  return Ok(status);
}

// --- Create ----------------------------------------------------------------------------------

namespace {

// Holds the context of one creation attempt. why keeps the text of the latest failure, and failure
// keeps the library code of the first, which VdsCreateFile checks to decide on a retry in the
// 64-bit data format.
struct Definer {
  DataFile& df;
  int ncid;
  std::string why;

  int failure = NC_NOERR;  // the library's code of the first failure

  // Records a failed library call and passes the result on, so callers write "if (!Check(...))
  // return false".
  bool Check(int rc, const std::string& what) {
    if (rc == NC_NOERR) return true;
    why = what + ": " + NcText(rc);
    if (failure == NC_NOERR) failure = rc;
    return false;
  }
  bool Dim(const std::string& name, std::size_t len, int& id) {
    return Check(nc_def_dim(ncid, name.c_str(), len, &id), "dimension " + name);
  }
  // In NetCDF-4 files each variable with dimensions is chunked one record along time and whole
  // along its other dimensions, then deflated at level 4 with shuffle on.
  bool Var(const std::string& name, nc_type type, std::vector<int> dims, int& id) {
    if (!Check(nc_def_var(ncid, name.c_str(), type, static_cast<int>(dims.size()), dims.data(), &id),
               "variable " + name))
      return false;
    if (df.netcdf4 && !dims.empty()) {
      // Record variables are chunked one record at a time; everything is deflated.
      std::vector<std::size_t> chunks;
      for (std::size_t i = 0; i < dims.size(); ++i) {
        std::size_t len = 0;
        nc_inq_dimlen(ncid, dims[i], &len);
        // dims[0] is compared with timeDim, so the "time" dimension must be defined before any
        // record variable; max with 1 keeps every chunk length legal.
        chunks.push_back(i == 0 && dims[0] == timeDim ? 1 : std::max<std::size_t>(len, 1));
      }
      if (!Check(nc_def_var_chunking(ncid, id, NC_CHUNKED, chunks.data()), "chunking of " + name))
        return false;
      if (!Check(nc_def_var_deflate(ncid, id, 1, 1, 4), "compression of " + name)) return false;
    }
    return true;
  }
  int timeDim = -1;
};

// The CF standard name of an item type, where CF has one for what the values are (velocity and
// wind components along the mesh's x and y axes; directions the wind comes from).
const char* CfStandardName(std::int32_t itemType) {
  // Item types not listed get no standard_name attribute.
  switch (itemType) {
    case 100000: return "sea_surface_height_above_geoid";
    case 100001: return "sea_floor_depth_below_geoid";
    case 100002: return "sea_floor_depth_below_sea_surface";
    case 100100: return "sea_water_x_velocity";
    case 100101: return "sea_water_y_velocity";
    case 100102: return "sea_water_speed";
    case 100200: return "sea_water_density";
    case 100201: return "sea_water_temperature";
    case 100202: return "sea_water_salinity";
    case 100300: return "x_wind";
    case 100301: return "y_wind";
    case 100302: return "wind_speed";
    case 100303: return "wind_from_direction";
    case 100304: return "air_pressure";
    case 100305: return "lwe_precipitation_rate";
    case 100306: return "lwe_water_evaporation_rate";
    case 100530: return "ocean_momentum_xy_laplacian_diffusivity";
    default: return nullptr;
  }
}

// The numeric vds_item_type and vds_unit, which the reader uses, are written whenever the calls
// succeed. The type name, the udunits text and the standard name are added only where they are
// known.
bool DefineUnitAttributes(Definer& d, int var, std::int32_t itemType, std::int32_t unit) {
  const ItemTypeInfo* type = FindItemType(itemType);
  const UnitInfo* u = FindUnit(unit);
  bool ok = PutInt(d.ncid, var, "vds_item_type", itemType) && PutInt(d.ncid, var, "vds_unit", unit);
  if (type != nullptr) ok = ok && PutText(d.ncid, var, "vds_item_type_name", type->name);
  if (u != nullptr && u->udunits != nullptr && u->udunits[0] != '\0')
    ok = ok && PutText(d.ncid, var, "units", u->udunits);
  if (const char* standard = CfStandardName(itemType)) ok = ok && PutText(d.ncid, var, "standard_name", standard);
  return ok;
}

// The grid mapping variable "crs": the coordinate reference system as WKT (CF's crs_wkt,
// GDAL's spatial_ref), its EPSG code and, for the systems CF names, the CF grid mapping.
bool DefineCrs(Definer& d, const DataFile& df, const ProjectionCrs& crs, int& var) {
  // A scalar integer variable whose attributes carry the whole description; items and coordinates
  // refer to it by the name "crs".
  const int nc = d.ncid;
  if (!d.Var("crs", NC_INT, {}, var)) return false;
  bool ok = PutText(nc, var, "long_name", "coordinate reference system") && PutText(nc, var, "crs_wkt", crs.wkt) &&
            PutText(nc, var, "spatial_ref", crs.wktGdal.empty() ? crs.wkt : crs.wktGdal) &&
            PutText(nc, var, "vds_projection", df.projection);
  if (crs.epsg > 0)
    ok = ok && PutInt(nc, var, "epsg", crs.epsg) && PutText(nc, var, "EPSG_code", "EPSG:" + std::to_string(crs.epsg));
  if (!crs.gridMappingName.empty()) {
    // These are the WGS 84 ellipsoid's semi-major axis and inverse flattening, written with every
    // CF grid mapping name.
    const double a = 6378137.0, f = 298.257223563, zero = 0.0;
    ok = ok && PutText(nc, var, "grid_mapping_name", crs.gridMappingName) &&
         PutDouble(nc, var, "semi_major_axis", &a, 1) && PutDouble(nc, var, "inverse_flattening", &f, 1);
    if (crs.gridMappingName == "transverse_mercator")
      ok = ok && PutDouble(nc, var, "longitude_of_central_meridian", &crs.centralMeridian, 1) &&
           PutDouble(nc, var, "latitude_of_projection_origin", &zero, 1) &&
           PutDouble(nc, var, "scale_factor_at_central_meridian", &crs.scaleFactor, 1) &&
           PutDouble(nc, var, "false_easting", &crs.falseEasting, 1) &&
           PutDouble(nc, var, "false_northing", &crs.falseNorthing, 1);
  }
  // A failed attribute is reported as NC_EINVAL through Check, so why and failure are set and the
  // result is false.
  return ok || d.Check(NC_EINVAL, "grid mapping");
}

// Defines everything of the file; the caller closes and removes it when this fails.
bool DefineFile(DataFile& df, Definer& d, const ProjectionCrs& projection) {
  // Global attributes are written first, then the custom block, grid mapping, time axis, static
  // items with the mesh, item variables and whole-mesh numbers. After nc_enddef, the whole-mesh
  // numbers and axis coordinates are written.
  const int nc = d.ncid;
  const bool mesh = df.kind == VdsKind::kVdsu;
  const bool geographic = df.projection == "LONG/LAT";
  bool ok = true;
  // Global attributes.
  ok = ok && PutText(nc, NC_GLOBAL, "Conventions", mesh && MeshDimension(df) == 2 ? "CF-1.8 UGRID-1.0" : "CF-1.8");
  ok = ok && PutText(nc, NC_GLOBAL, "title", df.title) && PutText(nc, NC_GLOBAL, "creator", df.creator);
  ok = ok && PutText(nc, NC_GLOBAL, "source", df.creator);
  ok = ok && PutText(nc, NC_GLOBAL, "vds_kind", VdsKindName(df.kind));
  ok = ok && PutInt(nc, NC_GLOBAL, "vds_file_kind", df.fileKind);
  ok = ok && PutInt(nc, NC_GLOBAL, "vds_data_type", df.dataType);
  ok = ok && nc_put_att_float(nc, NC_GLOBAL, "vds_delete_value", NC_FLOAT, 1, &df.deleteValue) == NC_NOERR;
  ok = ok && PutText(nc, NC_GLOBAL, "vds_projection", df.projection);
  ok = ok && PutDouble(nc, NC_GLOBAL, "vds_origin", df.origin, 2);
  ok = ok && PutDouble(nc, NC_GLOBAL, "vds_orientation", &df.orientation, 1);
  if (!ok) {
    d.why = "global attributes";
    return false;
  }
  // The custom block.
  if (IsMeshDataType(df.dataType)) {
    // Mesh files store the custom block as integers under "TAVRIN_FM", and all others as floats
    // under "TV2_Misc". When only the other kind was set, it is converted in the record itself;
    // floats are truncated, so {1200.7} becomes {1200}.
    df.customBlockName = "TAVRIN_FM";
    if (df.customInt.empty())
      for (float f : df.customFloat) df.customInt.push_back(static_cast<std::int32_t>(f));
    if (nc_put_att_int(nc, NC_GLOBAL, "TAVRIN_FM", NC_INT, df.customInt.size(), df.customInt.data()) != NC_NOERR) {
      d.why = "custom block";
      return false;
    }
  } else {
    df.customBlockName = "TV2_Misc";
    if (df.customFloat.empty())
      for (std::int32_t i : df.customInt) df.customFloat.push_back(static_cast<float>(i));
    if (nc_put_att_float(nc, NC_GLOBAL, "TV2_Misc", NC_FLOAT, df.customFloat.size(), df.customFloat.data()) != NC_NOERR) {
      d.why = "custom block";
      return false;
    }
  }
  // Grid mapping.
  int crs = -1;
  // Without WKT no crs variable exists; crs stays -1 and no item or coordinate gets a grid_mapping
  // attribute.
  if (!projection.wkt.empty() && !DefineCrs(d, df, projection, crs)) return false;
  // The equidistant axes of grids and volumes are map coordinates when the grid is not turned.
  const bool mapAxes = (df.kind == VdsKind::kVds2 || df.kind == VdsKind::kVds3) && df.orientation == 0.0;
  // Time axis.
  if (!d.Dim("time", NC_UNLIMITED, d.timeDim)) return false;
  if (!d.Var("time", NC_DOUBLE, {d.timeDim}, df.timeVar)) return false;
  ok = PutText(nc, df.timeVar, "standard_name", "time") && PutText(nc, df.timeVar, "long_name", "time") &&
       PutText(nc, df.timeVar, "units", TimeUnits(df.time)) && PutText(nc, df.timeVar, "axis", "T") &&
       PutInt(nc, df.timeVar, "vds_time_axis_kind", df.time.kind) &&
       PutDouble(nc, df.timeVar, "vds_time_step", &df.time.step, 1) &&
       PutDouble(nc, df.timeVar, "vds_time_start_offset", &df.time.startOffset, 1) &&
       PutText(nc, df.timeVar, "vds_time_unit", df.time.unit);
  // The calendar attribute goes only with the "seconds since" units of calendar axes.
  if (df.time.kind != kVdsEqTime) ok = ok && PutText(nc, df.timeVar, "calendar", "standard");
  if (!d.Var("step", NC_INT, {d.timeDim}, df.stepVar)) return false;
  ok = ok && PutText(nc, df.stepVar, "long_name", "time step number") &&
       PutText(nc, df.stepVar, "comment", "-1 marks the record written after a failed computation");
  // Attribute failures go through Check as NC_EINVAL, which is not a size failure, so
  // VdsCreateFile does not retry them in the 64-bit data format.
  if (!ok) return d.Check(NC_EINVAL, "time axis attributes");

  // Static items and the mesh topology.
  int nodeDim = -1, faceDim = -1;
  if (mesh) {
    const std::int64_t nodes = MeshNodes(df), elements = MeshElements(df);
    // Faces have at most 4 nodes in 2-D and 8 in 3-D. This width sizes the connectivity table and
    // bounds the node counts that WriteStatic accepts.
    df.maxFaceNodes = MeshDimension(df) == 2 ? 4 : 8;
    int maxDim = -1;
    if (!d.Dim("nMesh_node", static_cast<std::size_t>(nodes), nodeDim) ||
        !d.Dim("nMesh_face", static_cast<std::size_t>(elements), faceDim) ||
        !d.Dim("nMaxMesh_face_nodes", static_cast<std::size_t>(df.maxFaceNodes), maxDim))
      return false;
    // Only 2-D meshes get the scalar topology variable with UGRID attributes.
    if (MeshDimension(df) == 2) {
      int topo = -1;
      if (!d.Var(kMeshVar, NC_INT, {}, topo)) return false;
      ok = PutText(nc, topo, "cf_role", "mesh_topology") &&
           PutText(nc, topo, "long_name", "Topology data of 2D mesh") &&
           PutInt(nc, topo, "topology_dimension", 2) &&
           PutText(nc, topo, "node_coordinates", "mesh_node_x mesh_node_y") &&
           PutText(nc, topo, "face_node_connectivity", "mesh_face_nodes") &&
           PutText(nc, topo, "face_dimension", "nMesh_face") &&
           PutText(nc, topo, "face_coordinates", "mesh_face_x mesh_face_y");
      if (!ok) return d.Check(NC_EINVAL, "mesh topology");
    }
    // The statics are replaced by the fixed nine, which also makes a second call after a failed
    // format attempt start clean.
    df.statics.clear();
    for (int k = 0; k < 9; ++k) {
      const MeshStatic& m = kMeshStatics[k];
      VdsStaticItem s;
      s.name = m.name;
      s.varName = m.var;
      s.type = m.type;
      s.elements = m.onNodes ? nodes : elements;
      if (k == kStaticConnectivity - 1) s.elements = 0;  // known once the node counts are written
      // Position 3 is the Z-coordinate, stored as bathymetry in metres.
      if (k == 3) {
        s.itemType = kItemBathymetry;
        s.unit = kUnitMetre;
      }
      // Node statics run along nMesh_node and element statics along nMesh_face; connectivity adds
      // a second dimension of maxFaceNodes columns.
      std::vector<int> dims = {m.onNodes ? nodeDim : faceDim};
      if (k == kStaticConnectivity - 1) dims.push_back(maxDim);
      if (!d.Var(m.var, NcType(m.type), dims, s.varId)) return false;
      ok = PutText(nc, s.varId, "long_name", m.name) && PutInt(nc, s.varId, "vds_static_number", k + 1);
      if (k == 1 || k == 2) {
        const bool x = k == 1;
        ok = ok && PutText(nc, s.varId, "standard_name",
                           geographic ? (x ? "longitude" : "latitude")
                                      : (x ? "projection_x_coordinate" : "projection_y_coordinate"));
        ok = ok && PutText(nc, s.varId, "units", geographic ? (x ? "degrees_east" : "degrees_north") : "m");
        ok = ok && PutText(nc, s.varId, "mesh", kMeshVar) && PutText(nc, s.varId, "location", "node");
        if (crs >= 0) ok = ok && PutText(nc, s.varId, "grid_mapping", "crs");
      }
      if (k == 3) ok = ok && DefineUnitAttributes(d, s.varId, s.itemType, s.unit);
      if (k == kStaticConnectivity - 1) {
        // Fill -1 marks the unused columns of faces with fewer nodes, and start_index 1 states
        // that node numbers are 1-based, as WriteStatic checks.
        const int fill = -1, start = 1;
        ok = ok && PutText(nc, s.varId, "cf_role", "face_node_connectivity") &&
             nc_put_att_int(nc, s.varId, "_FillValue", NC_INT, 1, &fill) == NC_NOERR &&
             nc_put_att_int(nc, s.varId, "start_index", NC_INT, 1, &start) == NC_NOERR;
        df.faceNodesVar = s.varId;
      }
      if (!ok) return d.Check(NC_EINVAL, std::string("attributes of ") + m.var);
      df.statics.push_back(s);
    }
    // Element centre variables; WriteStatic fills them once connectivity and the node coordinates
    // are known.
    for (int k = 0; k < 2; ++k) {
      int& var = k == 0 ? df.faceXVar : df.faceYVar;
      const char* name = k == 0 ? "mesh_face_x" : "mesh_face_y";
      if (!d.Var(name, NC_DOUBLE, {faceDim}, var)) return false;
      ok = PutText(nc, var, "long_name", k == 0 ? "Element centre x" : "Element centre y") &&
           PutText(nc, var, "standard_name",
                   geographic ? (k == 0 ? "longitude" : "latitude")
                              : (k == 0 ? "projection_x_coordinate" : "projection_y_coordinate")) &&
           PutText(nc, var, "units", geographic ? (k == 0 ? "degrees_east" : "degrees_north") : "m") &&
           PutText(nc, var, "mesh", kMeshVar) && PutText(nc, var, "location", "face");
      if (crs >= 0) ok = ok && PutText(nc, var, "grid_mapping", "crs");
      if (!ok) return d.Check(NC_EINVAL, name);
    }
  } else {
    // Other kinds name their statics static_1, static_2 and so on, each with its own dimension,
    // for example static_1_n.
    for (std::size_t k = 0; k < df.statics.size(); ++k) {
      VdsStaticItem& s = df.statics[k];
      s.varName = "static_" + std::to_string(k + 1);
      int dim = -1;
      if (!d.Dim(s.varName + "_n", static_cast<std::size_t>(s.elements), dim)) return false;
      if (!d.Var(s.varName, NcType(s.type), {dim}, s.varId)) return false;
      ok = PutText(nc, s.varId, "long_name", s.name) &&
           PutInt(nc, s.varId, "vds_static_number", static_cast<int>(k + 1)) &&
           DefineUnitAttributes(d, s.varId, s.itemType, s.unit);
      if (!ok) return d.Check(NC_EINVAL, "attributes of " + s.varName);
    }
  }

  // Spatial axes of the items: items with the same axis share their dimensions.
  std::map<std::vector<double>, std::vector<int>> axisDims;
  const char* axisNames[3] = {"x", "y", "z"};
  for (int k = 1; k <= df.itemCount; ++k) {
    VdsItem& it = df.items[k - 1];
    std::vector<int> dims = {d.timeDim};
    std::string location;
    // Mesh items are placed by element count: a count equal to the element count is on faces,
    // otherwise a count equal to the node count is on nodes. When both counts are equal, faces
    // win.
    if (mesh && it.elements == MeshElements(df)) {
      dims.push_back(faceDim);
      location = "face";
    } else if (mesh && it.elements == MeshNodes(df)) {
      dims.push_back(nodeDim);
      location = "node";
    } else if (!mesh && it.axis.dimension >= 1 && df.kind != VdsKind::kVds0) {
      // The key is the dimension followed by count, origin and step for each axis. Items with an
      // equal key share dimensions and coordinate variables. Example: two 10 x 20 grids with equal
      // origin and step share x and y, while a third, different axis gets x_2, y_2.
      std::vector<double> key = {static_cast<double>(it.axis.dimension)};
      for (int a = 0; a < it.axis.dimension; ++a) {
        key.push_back(static_cast<double>(it.axis.n[a]));
        key.push_back(it.axis.origin[a]);
        key.push_back(it.axis.step[a]);
      }
      auto found = axisDims.find(key);
      if (found == axisDims.end()) {
        // The first axis set has no suffix; the next one is named "_2", because size() + 1 is 2
        // when one set already exists.
        const std::string suffix = axisDims.empty() ? "" : "_" + std::to_string(axisDims.size() + 1);
        std::vector<int> ids(3, -1);
        for (int a = 0; a < it.axis.dimension; ++a) {
          const std::string name = axisNames[a] + suffix;
          int coord = -1;
          if (!d.Dim(name, static_cast<std::size_t>(it.axis.n[a]), ids[a]) ||
              !d.Var(name, NC_DOUBLE, {ids[a]}, coord))
            return false;
          ok = PutText(nc, coord, "axis", a == 0 ? "X" : (a == 1 ? "Y" : "Z"));
          if (mapAxes && a < 2) {
            ok = ok && PutText(nc, coord, "standard_name",
                               geographic ? (a == 0 ? "longitude" : "latitude")
                                          : (a == 0 ? "projection_x_coordinate" : "projection_y_coordinate")) &&
                 PutText(nc, coord, "long_name", a == 0 ? "x coordinate" : "y coordinate") &&
                 PutText(nc, coord, "units", geographic ? (a == 0 ? "degrees_east" : "degrees_north") : "m");
            if (crs >= 0) ok = ok && PutText(nc, coord, "grid_mapping", "crs");
          } else {
            ok = ok && PutText(nc, coord, "units", "m");
          }
          if (!ok) return d.Check(NC_EINVAL, "axis " + name);
        }
        found = axisDims.emplace(key, ids).first;
      }
      // Axes are added in reverse (z, y, x), so x is the last and fastest-varying NetCDF
      // dimension, matching axis 0 varying fastest in the values.
      for (int a = it.axis.dimension - 1; a >= 0; --a) dims.push_back(found->second[a]);
    } else if (it.elements > 1) {
      // Several values without a shared axis get their own dimension item_k_n; a single value has
      // only the time dimension.
      int dim = -1;
      if (!d.Dim("item_" + std::to_string(k) + "_n", static_cast<std::size_t>(it.elements), dim)) return false;
      dims.push_back(dim);
    }
    // Item variables are always float, with one record per time step.
    if (!d.Var("item_" + std::to_string(k), NC_FLOAT, dims, it.varId)) return false;
    const double origin[3] = {it.axis.origin[0], it.axis.origin[1], it.axis.origin[2]};
    const double step[3] = {it.axis.step[0], it.axis.step[1], it.axis.step[2]};
    ok = PutText(nc, it.varId, "long_name", it.name) && PutInt(nc, it.varId, "vds_item_number", k) &&
         DefineUnitAttributes(d, it.varId, it.itemType, it.unit) &&
         PutInt(nc, it.varId, "vds_value_type", it.valueType) &&
         PutInt(nc, it.varId, "vds_axis_dimension", it.axis.dimension) &&
         PutDouble(nc, it.varId, "vds_axis_origin", origin, 3) &&
         PutDouble(nc, it.varId, "vds_axis_step", step, 3) &&
         PutInt(nc, it.varId, "vds_axis_unit", it.axis.unit) &&
         nc_put_att_float(nc, it.varId, "_FillValue", NC_FLOAT, 1, &df.deleteValue) == NC_NOERR;
    if (!location.empty()) {
      ok = ok && PutText(nc, it.varId, "mesh", kMeshVar) && PutText(nc, it.varId, "location", location) &&
           PutText(nc, it.varId, "coordinates",
                   location == "face" ? "mesh_face_x mesh_face_y" : "mesh_node_x mesh_node_y");
    }
    // A turned grid's axes are not map coordinates: its items name no grid mapping.
    if (crs >= 0 && (mapAxes || (df.kind != VdsKind::kVds2 && df.kind != VdsKind::kVds3)))
      ok = ok && PutText(nc, it.varId, "grid_mapping", "crs");
    if (!ok) return d.Check(NC_EINVAL, "attributes of item " + std::to_string(k));
  }
  // The whole-mesh numbers of a process's file.
  int globalFaceVar = -1, globalNodeVar = -1;
  // Written only when the caller filled globalElement; VdsCreateFile has already checked the sizes
  // against the mesh and vds_own_elements against the element count.
  if (mesh && !df.globalElement.empty()) {
    if (!d.Var("mesh_face_global", NC_INT, {faceDim}, globalFaceVar) ||
        !d.Var("mesh_node_global", NC_INT, {nodeDim}, globalNodeVar))
      return false;
    ok = PutText(nc, globalFaceVar, "long_name", "Element number in the whole mesh") &&
         PutInt(nc, globalFaceVar, "vds_own_elements", df.ownElements) &&
         PutText(nc, globalNodeVar, "long_name", "Node number in the whole mesh");
    if (!ok) return d.Check(NC_EINVAL, "whole-mesh numbers");
  }
  // Data can be written only after nc_enddef, so the whole-mesh numbers and axis coordinates
  // follow it.
  if (!d.Check(nc_enddef(nc), "end of definitions")) return false;
  if (globalFaceVar >= 0 &&
      (!d.Check(nc_put_var_int(nc, globalFaceVar, df.globalElement.data()), "whole-mesh element numbers") ||
       !d.Check(nc_put_var_int(nc, globalNodeVar, df.globalNode.data()), "whole-mesh node numbers")))
    return false;

  // Coordinates of the equidistant axes.
  for (const auto& [key, ids] : axisDims) {
    // key[0] is the dimension; for axis a, key[1 + 3a] is the count, key[2 + 3a] the origin and
    // key[3 + 3a] the step.
    const int dimension = static_cast<int>(key[0]);
    for (int a = 0; a < dimension; ++a) {
      char name[NC_MAX_NAME + 1] = {};
      int var = -1;
      // Each coordinate variable has the same name as its dimension, so it is found through the
      // dimension's name.
      if (!d.Check(nc_inq_dimname(nc, ids[a], name), "axis") || !d.Check(nc_inq_varid(nc, name, &var), "axis"))
        return false;
      const std::size_t n = static_cast<std::size_t>(key[1 + 3 * a]);
      const double origin = mapAxes && a < 2 ? df.origin[a] : 0.0;
      std::vector<double> values(n);
      // Value i = file origin (map axes only) + axis origin + i x step. Example: file origin 1000,
      // axis origin 25 and step 50 give 1025, 1075, 1125.
      for (std::size_t i = 0; i < n; ++i) values[i] = origin + key[2 + 3 * a] + static_cast<double>(i) * key[3 + 3 * a];
      if (!d.Check(nc_put_var_double(nc, var, values.data()), "axis coordinates")) return false;
    }
  }
  return true;
}

}  // namespace

// Requires the header from VdsInitHeader and the define calls. It validates the name and the mesh,
// refuses protected or non-regular targets, locks the file, and defines it in the first format
// that holds it.
int VdsCreateFile(DataFile& df, const std::string& fileName, int* status) {
  if (df.openMode != 0) return Fail(df, kVdsCreateFile, "the record already holds an open file", status);
  df.fileName = fileName;
  // The extension decides the kind, and so the layout of statics and items; an unknown extension
  // is refused before anything touches the disk.
  df.kind = VdsKindFromName(fileName);
  if (df.kind == VdsKind::kUnknown)
    return Fail(df, kVdsCreateFile, "the extension is not one of .vds0, .vds1, .vds2, .vds3, .vdsu", status);
  for (int k = 1; k <= df.itemCount; ++k)
    if (!df.items[k - 1].defined)
      return Fail(df, kVdsItem, "item " + std::to_string(k) + " was not defined", status);
  // Mesh files need a mesh data type, positive node and element counts with dimension 2 or 3 in
  // the custom block, no caller statics, and whole-mesh arrays, if any, of matching sizes.
  if (df.kind == VdsKind::kVdsu) {
    if (!IsMeshDataType(df.dataType))
      return Fail(df, kVdsAddCustom, "flexible-mesh files need a data type 2000 .. 2004", status);
    if (MeshNodes(df) < 1 || MeshElements(df) < 1 || (MeshDimension(df) != 2 && MeshDimension(df) != 3))
      return Fail(df, kVdsAddCustom,
                  "custom block positions 1 to 3 must hold the numbers of nodes and elements and the dimension",
                  status);
    if (!df.statics.empty())
      return Fail(df, kVdsCreateFile, "flexible-mesh files have fixed static items", status);
    if (!df.globalElement.empty() &&
        (static_cast<std::int64_t>(df.globalElement.size()) != MeshElements(df) ||
         static_cast<std::int64_t>(df.globalNode.size()) != MeshNodes(df) || df.ownElements < 0 ||
         df.ownElements > MeshElements(df)))
      return Fail(df, kVdsCreateFile, "the whole-mesh numbers do not match the mesh of the file", status);
  }
  // Refuses to create over the setup file, the log, a run input or a file this process is reading.
  if (ProtectedPath(CanonicalPath(fileName)))
    return Fail(df, kVdsCreateFile,
                "the file is the setup file, the log, an input of the run or a file open for reading", status);
  struct stat st {};
  // A folder or any other non-regular thing of that name is refused; a missing name or a regular
  // file goes on.
  if (::stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return Fail(df, kVdsCreateFile, "a folder of that name exists", status);
  if (::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Fail(df, kVdsCreateFile, "a pipe, device or socket of that name exists", status);
  // Parent folders are made first, so the lock's open can create the file.
  CreateParentFolders(fileName);
  std::string why;
  // -1 (locked elsewhere) fails; -2 goes on unlocked, and lockFd then stays negative.
  int lockFd = LockResultFile(fileName, why);
  if (lockFd == -1) return Fail(df, kVdsCreateFile, why, status);

  df.netcdf4 = df.compression == 1;
  const ProjectionCrs projection = DescribeProjection(df.projection);
  // Classic files are 64-bit offset (CDF-2), which every NetCDF reader opens; only a file whose
  // variables pass that format's 4 GiB limits falls back to 64-bit data (CDF-5).
  int ncid = -1;
  // Classic files try the 64-bit offset format first and the 64-bit data format second. A NetCDF-4
  // file leaves the loop on its first pass, either by break or by failing.
  for (const int classic : {NC_64BIT_OFFSET, NC_64BIT_DATA}) {
    const int mode = NC_CLOBBER | (df.netcdf4 ? NC_NETCDF4 : classic);
    // Classic files go through the library's own buffer while the header and static items are
    // written; the records are written directly afterwards.
    std::size_t chunk = HeaderBufferSize(df);
    const int rc = df.netcdf4 ? nc_create(fileName.c_str(), mode, &ncid)
                              : nc__create(fileName.c_str(), mode, 0, &chunk, &ncid);
    if (rc != NC_NOERR) {
      if (lockFd >= 0) ::close(lockFd);
      return Fail(df, kVdsCreateFile, NcText(rc), status);
    }
    int oldFill = 0;
    // NC_NOFILL keeps the library from pre-writing fill values into variables; their values come
    // from the static and record writes.
    nc_set_fill(ncid, NC_NOFILL, &oldFill);
    Definer d{df, ncid, {}};
    // On success, ncid stays open in define-complete state and the loop ends.
    if (DefineFile(df, d, projection)) break;
    // A failed attempt's file is closed and removed, and its lock descriptor released, before any
    // retry.
    nc_close(ncid);
    std::remove(fileName.c_str());
    if (lockFd >= 0) ::close(lockFd);
    df.timeVar = df.stepVar = -1;
    ncid = -1;
    // Only a size-limit failure (NC_EVARSIZE or NC_EDIMSIZE) of the first classic format gets a
    // second attempt; everything else fails with the Definer's text.
    if (df.netcdf4 || classic == NC_64BIT_DATA || (d.failure != NC_EVARSIZE && d.failure != NC_EDIMSIZE))
      return Fail(df, kVdsCreateFile, d.why, status);
    // The file of the first format is gone: the next one is locked afresh.
    lockFd = LockResultFile(fileName, why);
    if (lockFd == -1) return Fail(df, kVdsCreateFile, why, status);
  }
  df.ncid = ncid;
  df.lockFd = lockFd;
  // openMode 2 lets WriteStatic and VdsWriteDynamic proceed and freezes the header setters.
  df.openMode = 2;
  df.nextItem = 1;
  df.stepsWritten = 0;
  df.dynamicStarted = false;
  // With no statics the header is already complete, so it goes to disk now; otherwise the last
  // WriteStatic call does this.
  if (df.statics.empty() && !FinishHeader(df, why)) return Fail(df, kVdsCreateFile, why, status);
  return Ok(status);
}

// --- Static and dynamic writes ---------------------------------------------------------------

namespace {

// There is no item number: the target is the first static not yet written, so statics must be
// written in their defined order and each exactly once.
template <class T>
int WriteStatic(DataFile& df, const T* values, std::int64_t n, int* status) {
  if (df.openMode != 2) return Fail(df, kVdsWriteStatic, "the file is not open for writing", status);
  if (df.dynamicStarted) return Fail(df, kVdsStaticAfterDynamicWrite, "", status);
  auto next = std::find_if(df.statics.begin(), df.statics.end(),
                           [](const VdsStaticItem& s) { return !s.written; });
  if (next == df.statics.end())
    return Fail(df, kVdsWriteStatic, "every static item is written already", status);
  VdsStaticItem& s = *next;
  const int number = static_cast<int>(next - df.statics.begin()) + 1;
  const std::string which = "static item " + std::to_string(number) + " (" + s.name + ")";
  // Float or double values are refused for an integer static; integer values may go into float or
  // double statics, with the library converting them.
  if constexpr (!std::is_same_v<T, std::int32_t>) {
    if (s.type == VdsStaticType::kInt32)
      return Fail(df, kVdsWriteStatic, which + " holds integers", status);
  }
  if (values == nullptr || n != s.elements)
    return Fail(df, kVdsWriteStatic,
                which + ": " + std::to_string(n) + " values given, " + std::to_string(s.elements) + " expected",
                status);
  const bool mesh = df.kind == VdsKind::kVdsu;
  int rc = NC_NOERR;
  // Mesh connectivity arrives as concatenated node lists, one list per element, in the lengths
  // given by static 8.
  if (mesh && number == kStaticConnectivity) {
    // The concatenated node lists become the face-node table, padded with the fill value.
    const std::int64_t elements = MeshElements(df), nodes = MeshNodes(df);
    // The table has maxFaceNodes columns and is pre-filled with -1. Example: counts {3, 4} and
    // values {1,2,3, 2,3,4,5} with width 4 give rows {1,2,3,-1} and {2,3,4,5}.
    std::vector<std::int32_t> table(static_cast<std::size_t>(elements * df.maxFaceNodes), -1);
    std::int64_t at = 0;
    for (std::int64_t e = 0; e < elements; ++e) {
      // The counts come from static 8, which the fixed order writes earlier; their sum was checked
      // as n above, so the index at stays within values.
      const std::int32_t count = df.elementNodeCount[e];
      for (std::int32_t j = 0; j < count; ++j, ++at) {
        const auto node = static_cast<std::int64_t>(values[at]);
        if (node < 1 || node > nodes)
          return Fail(df, kVdsWriteStatic,
                      "element " + std::to_string(e + 1) + " refers to node " + std::to_string(node) +
                          " of " + std::to_string(nodes),
                      status);
        table[e * df.maxFaceNodes + j] = static_cast<std::int32_t>(node);
      }
    }
    rc = nc_put_var_int(df.ncid, s.varId, table.data());
    // Element centres for readers that place face values by coordinates.
    if (rc == NC_NOERR && df.nodeX.size() == static_cast<std::size_t>(nodes) &&
        df.nodeY.size() == static_cast<std::size_t>(nodes)) {
      // Centres are plain averages of the face's node coordinates; counts are at least 3, so the
      // division never sees zero. Centres are written only when statics 2 and 3 were kept with the
      // full node count.
      std::vector<double> cx(elements), cy(elements);
      for (std::int64_t e = 0; e < elements; ++e) {
        double sx = 0, sy = 0;
        const std::int32_t count = df.elementNodeCount[e];
        for (std::int32_t j = 0; j < count; ++j) {
          const std::int32_t node = table[e * df.maxFaceNodes + j];
          sx += df.nodeX[node - 1];
          sy += df.nodeY[node - 1];
        }
        cx[e] = sx / count;
        cy[e] = sy / count;
      }
      rc = nc_put_var_double(df.ncid, df.faceXVar, cx.data());
      if (rc == NC_NOERR) rc = nc_put_var_double(df.ncid, df.faceYVar, cy.data());
    }
    // The kept coordinates are only needed for the centres and are released here.
    df.nodeX.clear();
    df.nodeY.clear();
  } else {
    // Each count must lie between 3 and maxFaceNodes. Their total becomes the expected length of
    // the connectivity static, which was 0 until now.
    if (mesh && number == kStaticNodeCount) {
      std::int64_t total = 0;
      for (std::int64_t e = 0; e < n; ++e) {
        const auto count = static_cast<std::int64_t>(values[e]);
        if (count < 3 || count > df.maxFaceNodes)
          return Fail(df, kVdsWriteStatic,
                      "element " + std::to_string(e + 1) + " has " + std::to_string(count) + " nodes",
                      status);
        total += count;
      }
      df.elementNodeCount.assign(values, values + n);
      df.statics[kStaticConnectivity - 1].elements = total;
    }
    // The X and Y coordinates are kept as doubles for the element centres computed when
    // connectivity is written.
    if (mesh && (number == kStaticNodeX || number == kStaticNodeY))
      (number == kStaticNodeX ? df.nodeX : df.nodeY).assign(values, values + n);
    // Other statics are written whole in their own type; the library converts to the variable's
    // type.
    if constexpr (std::is_same_v<T, std::int32_t>) rc = nc_put_var_int(df.ncid, s.varId, values);
    else if constexpr (std::is_same_v<T, float>) rc = nc_put_var_float(df.ncid, s.varId, values);
    else rc = nc_put_var_double(df.ncid, s.varId, values);
  }
  if (rc != NC_NOERR) return Fail(df, kVdsWriteStatic, which + ": " + NcText(rc), status);
  // The range covers the values as given; for connectivity that is the concatenated node numbers.
  Gather(values, n, df.deleteValue, s.minimum, s.maximum, s.counted);
  s.written = true;
  std::string why;
  // Writing the last static finishes the header, which for classic files hands the file to direct
  // record writing.
  if (std::all_of(df.statics.begin(), df.statics.end(), [](const VdsStaticItem& x) { return x.written; }) &&
      !FinishHeader(df, why))
    return Fail(df, kVdsWriteStatic, why, status);
  return Ok(status);
}

}  // namespace

// The three typed entry points share WriteStatic; only integer values may go into int32 statics.
int VdsWriteStaticInt(DataFile& df, const std::int32_t* values, std::int64_t n, int* status) {
  return WriteStatic(df, values, n, status);
}
int VdsWriteStaticFloat(DataFile& df, const float* values, std::int64_t n, int* status) {
  return WriteStatic(df, values, n, status);
}
int VdsWriteStaticDouble(DataFile& df, const double* values, std::int64_t n, int* status) {
  return WriteStatic(df, values, n, status);
}

namespace {

bool PWriteAll(int fd, const void* data, std::size_t n, std::uint64_t offset) {
  const char* p = static_cast<const char*>(data);
  // Short writes continue from where they stopped and EINTR retries. A zero result counts as
  // failure, so the loop cannot spin, and errno is left for the caller's message.
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
  return true;
}

// Classic files store big-endian values.
std::uint32_t BigEndian32(std::uint32_t v) {
  // Swaps the four bytes, so 0x11223344 becomes 0x44332211.
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);  // vectorises
}
// Swaps all eight bytes, for doubles and the wide record count.
std::uint64_t BigEndian64(std::uint64_t v) { return __builtin_bswap64(v); }

// Hands the file over from the library to direct record writing: the library closes it (its
// header then says 0 records) and the layout of a record is read from that header.
bool StartDirectRecords(DataFile& df, std::string& why) {
  // Closing through the library writes the header with 0 records; the offsets are then taken from
  // the file itself.
  int rc = nc_close(df.ncid);
  df.ncid = -1;
  if (rc != NC_NOERR) {
    why = "closing the header: " + NcText(rc);
    return false;
  }
  ClassicLayout layout;
  if (!ReadClassicLayout(df.fileName, layout, &why)) return false;
  // Only 64-bit offset (version 2) or 64-bit data (version 5) files with no records yet are taken
  // over.
  if ((layout.version != 2 && layout.version != 5) || layout.numrecs != 0) {
    why = "unexpected file layout";
    return false;
  }
  // Finds a record variable's begin offset, the place of its values in record 0.
  auto begin = [&](const std::string& name, std::uint64_t& out) {
    for (const ClassicVariable& v : layout.variables)
      if (v.name == name && v.record) {
        out = v.begin;
        return true;
      }
    return false;
  };
  // Each item gets the byte offset of its values in record 0; later records add record x
  // recordSize.
  df.itemBegin.assign(static_cast<std::size_t>(df.itemCount), 0);
  bool ok = begin("time", df.timeBegin) && begin("step", df.stepBegin);
  for (int k = 1; ok && k <= df.itemCount; ++k) ok = begin("item_" + std::to_string(k), df.itemBegin[k - 1]);
  if (!ok) {
    why = "a record variable is missing from the file";
    return false;
  }
  // recordSize is the distance between records; numrecsWidth is 4 or 8 bytes, depending on the
  // format.
  df.recordSize = layout.recordSize;
  df.recordCountWidth = layout.numrecsWidth;
  // The lock descriptor becomes the record descriptor, so the lock stays held while records are
  // written. Without a lock the file is reopened for writing without truncation.
  df.recordFd = df.lockFd >= 0 ? df.lockFd : ::open(df.fileName.c_str(), O_WRONLY | O_CLOEXEC);
  // The lock now lives on as recordFd, so VdsClose does not close it twice.
  df.lockFd = -1;
  if (df.recordFd < 0) {
    why = std::string("reopening: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// The header and static items are complete: they go to disk now, so that the file opens (with
// no records) however the run ends. Classic files leave the library here.
bool FinishHeader(DataFile& df, std::string& why) {
  if (!df.netcdf4) return StartDirectRecords(df, why);
  // NetCDF-4 files stay in the library; the sync writes the header and statics to disk.
  const int rc = nc_sync(df.ncid);
  if (rc == NC_NOERR) return true;
  why = "writing the header: " + NcText(rc);
  return false;
}

// On the direct path the time is stored as the double's bits and the step as a 4-byte integer,
// both big-endian, at their variable's offset in the record.
bool PutRecordTime(DataFile& df, std::size_t record, double time, std::int32_t step, std::string& why) {
  if (df.recordFd >= 0) {
    std::uint64_t t = 0;
    std::memcpy(&t, &time, sizeof t);
    t = BigEndian64(t);
    const std::uint32_t s = BigEndian32(static_cast<std::uint32_t>(step));
    // Example: recordSize 4012 and record 2 put the time at timeBegin + 8024.
    const std::uint64_t at = record * df.recordSize;
    if (PWriteAll(df.recordFd, &t, sizeof t, df.timeBegin + at) &&
        PWriteAll(df.recordFd, &s, sizeof s, df.stepBegin + at))
      return true;
    why = std::string("time of the step: ") + std::strerror(errno);
    return false;
  }
  // Through the library, single-value writes at index record extend the unlimited dimension.
  int rc = nc_put_var1_double(df.ncid, df.timeVar, &record, &time);
  if (rc == NC_NOERR) rc = nc_put_var1_int(df.ncid, df.stepVar, &record, &step);
  if (rc == NC_NOERR) return true;
  why = "time of the step: " + NcText(rc);
  return false;
}

// On the direct path an item's values lie together inside the record, so one pwrite at itemBegin +
// record x recordSize stores them all.
bool PutRecordItem(DataFile& df, int item, std::size_t record, const float* values, std::string& why) {
  const VdsItem& it = df.items[item - 1];
  if (df.recordFd >= 0) {
    const std::size_t n = static_cast<std::size_t>(it.elements);
    df.recordBuffer.resize(n);
    // One pass: the float's bits, byte-swapped, straight into the buffer.
    static_assert(sizeof(float) == sizeof(std::uint32_t));
    // recordBuffer is kept in the record and reused, so items of equal size need no new
    // allocation.
    std::uint32_t* words = df.recordBuffer.data();
#pragma omp simd
    for (std::size_t i = 0; i < n; ++i) words[i] = BigEndian32(std::bit_cast<std::uint32_t>(values[i]));
    if (PWriteAll(df.recordFd, df.recordBuffer.data(), n * sizeof(float),
                  df.itemBegin[item - 1] + record * df.recordSize))
      return true;
    why = "item " + std::to_string(item) + ": " + std::strerror(errno);
    return false;
  }
  // Through the library the count of every non-time dimension is read from the variable, so the
  // whole item of one record is written at once.
  std::size_t start[4] = {record, 0, 0, 0}, count[4] = {1, 1, 1, 1};
  int ndims = 0, dimIds[4] = {};
  nc_inq_varndims(df.ncid, it.varId, &ndims);
  nc_inq_vardimid(df.ncid, it.varId, dimIds);
  for (int d = 1; d < ndims && d < 4; ++d) nc_inq_dimlen(df.ncid, dimIds[d], &count[d]);
  const int rc = nc_put_vara_float(df.ncid, it.varId, start, count, values);
  if (rc == NC_NOERR) return true;
  why = "item " + std::to_string(item) + ": " + NcText(rc);
  return false;
}

// Makes the written steps part of the file: direct records get their count in the header (the
// data are in the file before the count says so); library files are synchronised.
bool CommitSteps(DataFile& df, std::string& why) {
  // A file whose last name is gone is reported as a failure instead of being counted as committed.
  if (!StillLinked(df, why)) return false;
  // The count is written only after the records' data, so a run that stops in between leaves the
  // earlier count and only complete records visible.
  if (df.recordFd >= 0) {
    // The count is 4 bytes in 64-bit offset files and 8 in 64-bit data files.
    const std::uint64_t count64 = BigEndian64(static_cast<std::uint64_t>(df.stepsWritten));
    const std::uint32_t count32 = BigEndian32(static_cast<std::uint32_t>(df.stepsWritten));
    const bool wide = df.recordCountWidth == 8;
    // The record count sits at byte 4, straight after the classic header's 4-byte magic and
    // version.
    if (PWriteAll(df.recordFd, wide ? static_cast<const void*>(&count64) : &count32, wide ? 8 : 4, 4)) return true;
    why = std::string("record count: ") + std::strerror(errno);
    return false;
  }
  const int rc = nc_sync(df.ncid);
  if (rc == NC_NOERR) return true;
  why = NcText(rc);
  return false;
}

}  // namespace

// Items must arrive as 1, 2, ... itemCount within each step; item 1 carries the step's time and
// number, and nextItem tracks the next one due.
int VdsWriteDynamic(DataFile& df, int item, const float* values, std::int64_t n, double time,
                    std::int32_t step, int* status) {
  if (df.openMode != 2) return Fail(df, kVdsWriteDynamic, "the file is not open for writing", status);
  if (item < 1 || item > df.itemCount)
    return Fail(df, kVdsItemNumber, "item " + std::to_string(item) + " of " + std::to_string(df.itemCount), status);
  if (item != df.nextItem)
    return Fail(df, kVdsWriteDynamic,
                "item " + std::to_string(item) + " written where item " + std::to_string(df.nextItem) +
                    " was due",
                status);
  const VdsItem& it = df.items[item - 1];
  if (values == nullptr || n != it.elements)
    return Fail(df, kVdsWriteDynamic,
                "item " + std::to_string(item) + ": " + std::to_string(n) + " values given, " +
                    std::to_string(it.elements) + " expected",
                status);
  std::string why;
  // On the first dynamic write every static must be written. A classic file that has not yet been
  // handed to direct writing is handed over here.
  if (!df.dynamicStarted) {
    for (std::size_t k = 0; k < df.statics.size(); ++k)
      if (!df.statics[k].written)
        return Fail(df, kVdsWriteDynamic,
                    "static item " + std::to_string(k + 1) + " was not written before the dynamic items",
                    status);
    if (!df.netcdf4 && df.recordFd < 0 && !StartDirectRecords(df, why))
      return Fail(df, kVdsWriteDynamic, why, status);
  }
  const std::size_t record = static_cast<std::size_t>(df.stepsWritten);
  // Times must be finite and must not go back for steps numbered 0 or more. Example: after 0 and
  // 3600, a time of 1800 with step 3 is refused, while step -1 may carry it.
  if (item == 1) {
    if (!std::isfinite(time))
      return Fail(df, kVdsWriteDynamic, "the time of step " + std::to_string(step) + " is not finite", status);
    if (!df.stepTimes.empty() && step >= 0 && time < df.stepTimes.back())
      return Fail(df, kVdsWriteDynamic, "time " + FormatNumber(time) + " s lies before the last step", status);
    if (!PutRecordTime(df, record, time, step, why)) return Fail(df, kVdsWriteDynamic, why, status);
    // stepTimes and stepNumbers mirror the written records; the summary and the time-order check
    // use them.
    df.stepTimes.push_back(time);
    df.stepNumbers.push_back(step);
  }
  // Set before the item write, so statics are refused from now on even if this write fails.
  df.dynamicStarted = true;
  if (!PutRecordItem(df, item, record, values, why)) return Fail(df, kVdsWriteDynamic, why, status);
  VdsItem& w = df.items[item - 1];
  Gather(values, n, df.deleteValue, w.minimum, w.maximum, w.counted);
  // After the last item nextItem wraps to 1 and stepsWritten counts the complete step. The count
  // in the file changes only in CommitSteps.
  df.nextItem = item == df.itemCount ? 1 : item + 1;
  if (df.nextItem == 1) ++df.stepsWritten;
  return Ok(status);
}

// Only valid between complete steps; it commits the written steps, so a file cut off later still
// holds them.
int VdsEndTimeStep(DataFile& df, int* status) {
  if (df.openMode != 2) return Fail(df, kVdsFlush, "the file is not open for writing", status);
  if (df.nextItem != 1)
    return Fail(df, kVdsWriteDynamic,
                "the time step ends before its item " + std::to_string(df.nextItem) + " was written", status);
  std::string why;
  if (df.dynamicStarted && !CommitSteps(df, why)) return Fail(df, kVdsFlush, why, status);
  // Before any dynamic data, a file still held by the library is synchronised instead.
  if (!df.dynamicStarted && df.recordFd < 0 && df.ncid >= 0 && nc_sync(df.ncid) != NC_NOERR)
    return Fail(df, kVdsFlush, "synchronising", status);
  return Ok(status);
}

// --- Close and summary -----------------------------------------------------------------------

namespace {

// Pads but never truncates, so callers cut names with substr first.
std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Two right-aligned columns of the given width, showing "-" for both when no value counted.
std::string Range(std::int64_t counted, double mn, double mx, int width) {
  char buf[96];
  if (counted == 0) {
    std::snprintf(buf, sizeof buf, "%*s%*s", width, "-", width, "-");
  } else {
    std::snprintf(buf, sizeof buf, "%*s%*s", width, FormatNumber(mn, 6).c_str(), width,
                  FormatNumber(mx, 6).c_str());
  }
  return buf;
}

std::string UnitAbbreviation(std::int32_t unit) {
  const UnitInfo* u = FindUnit(unit);
  return u != nullptr ? u->abbreviation : std::to_string(unit);
}

std::string ItemTypeName(std::int32_t type) {
  const ItemTypeInfo* t = FindItemType(type);
  return t != nullptr ? t->name : std::to_string(type);
}

}  // namespace

// A 70-column text: file and time axis facts, the spatial axis, then tables of static and dynamic
// items with ranges gathered while writing.
std::string VdsSummaryText(const DataFile& df) {
  std::string out;
  // TrimRight removes the padding that the columns leave at the end of a line.
  auto line = [&out](const std::string& text) { out += TrimRight(text) + "\n"; };
  std::string banner = " Data File Summary ";
  // The banner is 19 characters, so 25 dashes go to its left and 26 to its right.
  const std::size_t left = (70 - banner.size()) / 2;
  line(std::string(left, '-') + banner + std::string(70 - left - banner.size(), '-'));
  line("  Creator: " + df.creator);
  line("  File   : " + SkfEchoPath(df.fileName));
  line("  Title  : " + df.title);
  // The sets are the steps written or read, counted from stepTimes.
  const std::int64_t sets = static_cast<std::int64_t>(df.stepTimes.size());
  if (df.time.kind == kVdsEqTime) {
    line("  Time axis  : equidistant time");
    line("  Start time : " + FormatNumber(df.time.startOffset));
  } else {
    line(std::string("  Time axis  : ") +
         (df.time.kind == kVdsEqCalendar ? "equidistant calendar" : "non-equidistant calendar"));
    // The first 10 characters of the start are the date and the text from position 11 is the time
    // of day.
    line("  Start date : " + df.time.start.substr(0, 10));
    line("  Start time : " + df.time.start.substr(11));
  }
  line("  Sets       : " + std::to_string(sets));
  if (df.time.kind == kVdsNeqCalendar) {
    // The span is last minus first step time, and 0 with fewer than two steps.
    const double span = sets > 1 ? df.stepTimes.back() - df.stepTimes.front() : 0.0;
    line("  Span       : " + FormatNumber(span));
  } else {
    line("  Interval   : " + FormatNumber(df.time.step));
  }
  line("  Unit       : " + df.time.unit);
  // Spatial axis: the mesh, the first item's axis, or single values.
  if (df.kind == VdsKind::kVdsu) {
    line("  Axis       : flexible mesh, " + std::to_string(MeshDimension(df)) + "-D");
    line("  Sets       : " + std::to_string(MeshElements(df)) + " elements, " +
         std::to_string(MeshNodes(df)) + " nodes");
  } else if (df.itemCount > 0 && df.items[0].axis.dimension > 0) {
    // The first item's axis stands for the file's spatial axis.
    const VdsSpatialAxis& a = df.items[0].axis;
    std::string sets = std::to_string(a.n[0]), interval = FormatNumber(a.step[0]),
                origin = FormatNumber(a.origin[0]);
    for (int d = 1; d < a.dimension; ++d) {
      sets += " x " + std::to_string(a.n[d]);
      interval += " x " + FormatNumber(a.step[d]);
      origin += ", " + FormatNumber(a.origin[d]);
    }
    line("  Axis       : equidistant " + std::to_string(a.dimension) + "-D");
    line("  Sets       : " + sets);
    line("  Interval   : " + interval);
    line("  Axis origin: " + origin);
    line("  Unit       : " + UnitAbbreviation(a.unit));
  } else {
    line("  Axis       : single value");
  }
  // Prints the heading and the column heads, then the rows: name 30, type 28, minimum and maximum
  // 14 each, then the unit.
  auto table = [&](const char* heading, auto rows) {
    line(heading);
    line("    " + Pad("Name", 30) + Pad("Type", 28) + "       Minimum       Maximum  Unit");
    rows();
  };
  if (!df.statics.empty()) {
    table("  Static items:", [&] {
      // Names are cut to 29 characters so at least one blank separates them from the type column.
      for (const VdsStaticItem& s : df.statics)
        line("    " + Pad(s.name.substr(0, 29), 30) + Pad(std::string(StaticTypeName(s.type)), 28) +
             Range(s.counted, s.minimum, s.maximum, 14) + "  " + UnitAbbreviation(s.unit));
    });
  }
  table("  Dynamic items:", [&] {
    for (const VdsItem& it : df.items)
      line("    " + Pad(it.name.substr(0, 29), 30) + Pad(ItemTypeName(it.itemType).substr(0, 27), 28) +
           Range(it.counted, it.minimum, it.maximum, 14) + "  " + UnitAbbreviation(it.unit));
  });
  line(std::string(70, '-'));
  return out;
}

int VdsClose(DataFile& df, int* status) {
  if (df.lockFd >= 0) ::close(df.lockFd);  // the compressed file's lock (the library closes it)
  df.lockFd = -1;
  // A record with nothing open is simply reset, so closing twice succeeds.
  if (df.ncid < 0 && df.recordFd < 0) {
    df = DataFile{};
    return Ok(status);
  }
  int code = kVdsOk;
  std::string why;
  if (df.openMode == 2 && df.nextItem != 1) {
    // An unfinished step is completed with delete values, so the file never holds a record
    // with items that were not written; the caller still learns of it.
    const std::size_t record = static_cast<std::size_t>(df.stepsWritten);
    std::string ignored;
    for (int k = df.nextItem; k <= df.itemCount; ++k) {
      const std::vector<float> missing(static_cast<std::size_t>(df.items[k - 1].elements), df.deleteValue);
      // Failures of these completing writes are ignored; the code below already reports the
      // unfinished step.
      PutRecordItem(df, k, record, missing.data(), ignored);
    }
    code = kVdsWriteDynamic;
    why = "the last time step was closed before its item " + std::to_string(df.nextItem) + " was written";
    // The completed record is counted, so the count written next includes it.
    ++df.stepsWritten;
  }
  // Direct records: the count is committed, then the descriptor closed. Only the first failure is
  // kept, the commit's before the close's errno.
  if (df.recordFd >= 0) {
    std::string failure;
    const bool committed = CommitSteps(df, failure);
    const bool closed = ::close(df.recordFd) == 0;
    df.recordFd = -1;
    if ((!committed || !closed) && code == kVdsOk) {
      code = kVdsFlush;
      why = committed ? std::string("closing: ") + std::strerror(errno) : failure;
    }
  }
  // Library files, NetCDF-4 or still in define-complete state, are finished by nc_close.
  if (df.ncid >= 0) {
    const int rc = nc_close(df.ncid);
    df.ncid = -1;
    if (rc != NC_NOERR && code == kVdsOk) {
      code = kVdsFlush;
      why = "closing: " + NcText(rc);
    }
  }
  const bool written = df.openMode == 2;
  // A file opened for reading leaves the protected set, so a later run step may create over it.
  if (df.openMode == 1) FilesOpenForReading().erase(CanonicalPath(df.fileName));
  // The summary is printed only for files written by this record, and only when printSummary is
  // set.
  if (written && df.printSummary) {
    df.time.count = static_cast<std::int64_t>(df.stepTimes.size());
    PrintLine("");
    PrintLines(VdsSummaryText(df));
  }
  // The failure is reported before the reset; errorText is carried over, so a caller with a status
  // can still read it.
  if (code != kVdsOk) {
    const int result = Fail(df, code, why, status);
    const std::string text = df.errorText;
    df = DataFile{};
    df.errorText = text;
    return result;
  }
  df = DataFile{};
  return Ok(status);
}

// --- Reading ---------------------------------------------------------------------------------

namespace {

// Number of values of a variable per record (record variables) or in all (others); -1 when the
// layout is not one this layer writes.
std::int64_t ValuesPerRecord(int ncid, int var, int unlimited, bool& record) {
  // At most 4 dimensions. Example: a variable (time, 20, 10) gives 200 with record true; one over
  // nMesh_node = 500 gives 500 with record false.
  int ndims = 0;
  if (nc_inq_varndims(ncid, var, &ndims) != NC_NOERR || ndims > 4) return -1;
  int dims[4] = {};
  nc_inq_vardimid(ncid, var, dims);
  std::int64_t n = 1;
  record = ndims > 0 && dims[0] == unlimited;
  for (int d = record ? 1 : 0; d < ndims; ++d) {
    std::size_t len = 0;
    if (nc_inq_dimlen(ncid, dims[d], &len) != NC_NOERR) return -1;
    // Zero-length dimensions and products beyond 2^40 values give -1.
    if (len == 0 || n > (std::int64_t{1} << 40) / static_cast<std::int64_t>(len)) return -1;
    n *= static_cast<std::int64_t>(len);
  }
  return n;
}

// The library handle is closed before the failure is reported, so a failed open leaves no file
// open in the record.
int OpenFail(DataFile& df, int code, const std::string& why, int* status) {
  if (df.ncid >= 0) nc_close(df.ncid);
  df.ncid = -1;
  df.openMode = 0;
  return Fail(df, code, why, status);
}

}  // namespace

// Checks the file on disk, its header attributes and custom block, the time axis and the numbered
// items and statics, then the caller's requirements. Only then is the record marked open for
// reading at step 0, item 1.
int VdsOpenRead(DataFile& df, const std::string& fileName,
                const std::vector<VdsItemRequirement>& requirements, int* status) {
  if (df.ncid >= 0 || df.recordFd >= 0) VdsClose(df, nullptr);
  df = DataFile{};
  df.fileName = fileName;
  df.kind = VdsKindFromName(fileName);
  struct stat st {};
  // Missing names, folders, non-regular files and empty files are refused before the library sees
  // them.
  if (::stat(fileName.c_str(), &st) != 0) return OpenFail(df, kVdsOpen, "the file does not exist", status);
  if (S_ISDIR(st.st_mode)) return OpenFail(df, kVdsOpen, "it is a folder", status);
  if (!S_ISREG(st.st_mode)) return OpenFail(df, kVdsOpen, "not a regular file: a pipe, device or socket", status);
  if (st.st_size == 0) return OpenFail(df, kVdsOpen, "the file is empty", status);
  // The size at open; VdsReadDynamic refuses to read once the file has become shorter.
  df.readSize = static_cast<std::int64_t>(st.st_size);
  std::string why;
  if (!CheckClassicNetCdfSize(fileName, &why)) return OpenFail(df, kVdsOpen, why, status);
  int ncid = -1;
  int rc = nc_open(fileName.c_str(), NC_NOWRITE, &ncid);
  if (rc != NC_NOERR) return OpenFail(df, kVdsOpen, "not a readable data file (" + NcText(rc) + ")", status);
  df.ncid = ncid;
  int format = 0;
  nc_inq_format(ncid, &format);
  // Compressed files are recognised here for the size limit applied to items further down.
  df.netcdf4 = format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_NETCDF4_CLASSIC;

  std::string kindText;
  // Both vds_kind and vds_file_kind must be present, or the file is not one of these data files.
  if (!GetText(ncid, NC_GLOBAL, "vds_kind", kindText) || !GetNumber(ncid, NC_GLOBAL, "vds_file_kind", df.fileKind))
    return OpenFail(df, kVdsFileType, "the file carries no data-file header", status);
  if (df.fileKind != kVdsFileKindData && df.fileKind != kVdsFileKindStatic)
    return OpenFail(df, kVdsFileType, "file kind " + std::to_string(df.fileKind), status);
  // The kind stored inside must match the kind the file name gives.
  if (df.kind == VdsKind::kUnknown || kindText != VdsKindName(df.kind))
    return OpenFail(df, kVdsFileType,
                    "the file holds " + kindText + " data, its name says " + VdsKindName(df.kind), status);
  // These attributes are optional; a missing one keeps the value of the fresh record.
  GetText(ncid, NC_GLOBAL, "title", df.title);
  GetText(ncid, NC_GLOBAL, "creator", df.creator);
  GetNumber(ncid, NC_GLOBAL, "vds_data_type", df.dataType);
  if (GetNumber(ncid, NC_GLOBAL, "vds_delete_value", df.deleteValue)) df.deleteValueDouble = df.deleteValue;
  GetText(ncid, NC_GLOBAL, "vds_projection", df.projection);
  std::vector<double> origin;
  if (GetNumbers(ncid, NC_GLOBAL, "vds_origin", origin, 2) && origin.size() == 2) {
    df.origin[0] = origin[0];
    df.origin[1] = origin[1];
  }
  GetNumber(ncid, NC_GLOBAL, "vds_orientation", df.orientation);
  // Custom block: the first recognised name.
  for (const char* name : {"TV2_Misc", "TV2BW_1D", "TAVRIN_FM", "FEM_Misc", "FEM"}) {
    nc_type type = 0;
    std::size_t len = 0;
    if (nc_inq_att(ncid, NC_GLOBAL, name, &type, &len) != NC_NOERR) continue;
    // The first name present wins; an integer attribute fills customInt and any other fills
    // customFloat, with at most kVdsMaxCustomBlock values.
    df.customBlockName = name;
    const bool ok = type == NC_INT ? GetNumbers(ncid, NC_GLOBAL, name, df.customInt, kVdsMaxCustomBlock)
                                   : GetNumbers(ncid, NC_GLOBAL, name, df.customFloat, kVdsMaxCustomBlock);
    if (!ok) return OpenFail(df, kVdsGetCustom, std::string("custom block ") + name, status);
    break;
  }
  const bool mesh = df.kind == VdsKind::kVdsu;
  if (mesh) {
    // Meshes need at least five integer values; only positions 1 to 3 are used for the sizes.
    if (df.customInt.size() < 5)
      return OpenFail(df, kVdsGetCustom, "the custom block holds fewer than 5 values", status);
    // A non-mesh data type in a .vdsu file is replaced by 2000 with a warning instead of failing.
    if (!IsMeshDataType(df.dataType)) {
      Warning("Wrong data type found, 2000 assumed");
      df.dataType = 2000;
    }
  }
  int globalFaceVar = -1, globalNodeVar = -1;
  // Whole-mesh numbers are read only when both variables exist. Each must then be 1-D with exactly
  // the element or node count, and vds_own_elements must be present.
  if (mesh && nc_inq_varid(ncid, "mesh_face_global", &globalFaceVar) == NC_NOERR &&
      nc_inq_varid(ncid, "mesh_node_global", &globalNodeVar) == NC_NOERR) {
    df.globalElement.resize(static_cast<std::size_t>(std::max<std::int64_t>(MeshElements(df), 0)));
    df.globalNode.resize(static_cast<std::size_t>(std::max<std::int64_t>(MeshNodes(df), 0)));
    int nf = -1, nn = -1, dim = -1;
    std::size_t lf = 0, ln = 0;
    const bool sized = nc_inq_varndims(ncid, globalFaceVar, &nf) == NC_NOERR && nf == 1 &&
                       nc_inq_varndims(ncid, globalNodeVar, &nn) == NC_NOERR && nn == 1 &&
                       nc_inq_vardimid(ncid, globalFaceVar, &dim) == NC_NOERR &&
                       nc_inq_dimlen(ncid, dim, &lf) == NC_NOERR && lf == df.globalElement.size() &&
                       nc_inq_vardimid(ncid, globalNodeVar, &dim) == NC_NOERR &&
                       nc_inq_dimlen(ncid, dim, &ln) == NC_NOERR && ln == df.globalNode.size();
    if (!sized || nc_get_var_int(ncid, globalFaceVar, df.globalElement.data()) != NC_NOERR ||
        nc_get_var_int(ncid, globalNodeVar, df.globalNode.data()) != NC_NOERR ||
        !GetNumber(ncid, globalFaceVar, "vds_own_elements", df.ownElements))
      return OpenFail(df, kVdsReadStatic, "the whole-mesh numbers of the mesh", status);
  }

  // Time axis.
  int unlimited = -1;
  nc_inq_unlimdim(ncid, &unlimited);
  // The unlimited dimension together with the time and step variables is the required time axis.
  if (unlimited < 0 || nc_inq_varid(ncid, "time", &df.timeVar) != NC_NOERR ||
      nc_inq_varid(ncid, "step", &df.stepVar) != NC_NOERR)
    return OpenFail(df, kVdsTimeAxis, "no time axis", status);
  std::size_t records = 0;
  nc_inq_dimlen(ncid, unlimited, &records);
  if (!GetNumber(ncid, df.timeVar, "vds_time_axis_kind", df.time.kind) ||
      (df.time.kind != kVdsEqTime && df.time.kind != kVdsEqCalendar && df.time.kind != kVdsNeqCalendar))
    return OpenFail(df, kVdsTimeAxis, "unknown time axis kind", status);
  GetNumber(ncid, df.timeVar, "vds_time_step", df.time.step);
  GetNumber(ncid, df.timeVar, "vds_time_start_offset", df.time.startOffset);
  GetText(ncid, df.timeVar, "vds_time_unit", df.time.unit);
  std::string units;
  GetText(ncid, df.timeVar, "units", units);
  if (df.time.kind != kVdsEqTime) {
    DateTime start;
    // Calendar axes take their start from the units after "seconds since " (14 characters), in the
    // same date form the setters accept.
    if (units.rfind("seconds since ", 0) != 0 || !ParseDate(units.substr(14), start))
      return OpenFail(df, kVdsTimeAxis, "time units \"" + units + "\"", status);
    df.time.start = units.substr(14);
  }
  // !(step > 0) also refuses NaN; only non-equidistant calendar axes may have step 0.
  if (df.time.kind != kVdsNeqCalendar && !(df.time.step > 0.0))
    return OpenFail(df, kVdsTimeAxis, "time step " + FormatNumber(df.time.step) + " s is not positive", status);
  df.time.count = static_cast<std::int64_t>(records);
  df.stepTimes.resize(records);
  df.stepNumbers.resize(records);
  // All times and step numbers are read at open, so VdsStepTime needs no file access.
  if (records > 0) {
    const std::size_t start = 0;
    if (nc_get_vara_double(ncid, df.timeVar, &start, &records, df.stepTimes.data()) != NC_NOERR ||
        nc_get_vara_int(ncid, df.stepVar, &start, &records, df.stepNumbers.data()) != NC_NOERR)
      return OpenFail(df, kVdsTimeAxis, "the record times cannot be read", status);
  }

  // Items and static items by their numbers.
  int nvars = 0;
  nc_inq_nvars(ncid, &nvars);
  std::map<int, VdsItem> items;
  std::map<int, VdsStaticItem> statics;
  for (int v = 0; v < nvars; ++v) {
    int number = 0;
    char name[NC_MAX_NAME + 1] = {};
    nc_inq_varname(ncid, v, name);
    bool record = false;
    // A variable counts as a dynamic item through vds_item_number and as a static through
    // vds_static_number; axes, crs and mesh variables carry neither and are skipped.
    if (GetNumber(ncid, v, "vds_item_number", number)) {
      VdsItem it;
      it.varId = v;
      it.defined = true;
      it.elements = ValuesPerRecord(ncid, v, unlimited, record);
      nc_type type = 0;
      nc_inq_vartype(ncid, v, &type);
      // Items must be float record variables with at least one value and a positive number not
      // seen before.
      if (it.elements < 1 || !record || type != NC_FLOAT || number < 1 || items.count(number) > 0)
        return OpenFail(df, kVdsItem, std::string("variable ") + name, status);
      GetText(ncid, v, "long_name", it.name);
      GetNumber(ncid, v, "vds_item_type", it.itemType);
      GetNumber(ncid, v, "vds_unit", it.unit);
      GetNumber(ncid, v, "vds_value_type", it.valueType);
      GetNumber(ncid, v, "vds_axis_dimension", it.axis.dimension);
      std::vector<double> o, s;
      if (GetNumbers(ncid, v, "vds_axis_origin", o, 3) && o.size() == 3) std::copy(o.begin(), o.end(), it.axis.origin);
      if (GetNumbers(ncid, v, "vds_axis_step", s, 3) && s.size() == 3) std::copy(s.begin(), s.end(), it.axis.step);
      GetNumber(ncid, v, "vds_axis_unit", it.axis.unit);
      int ndims = 0, dims[4] = {};
      nc_inq_varndims(ncid, v, &ndims);
      nc_inq_vardimid(ncid, v, dims);
      if (it.axis.dimension < 0 || it.axis.dimension > 3) return OpenFail(df, kVdsSpatialAxis, name, status);
      for (int a = 0; a < 3; ++a) it.axis.n[a] = 1;
      // When the variable's dimensions match the stored dimension, axis sizes are read from them
      // in reverse. Example: (time, 20, 10) with dimension 2 gives n = {10, 20, 1}. Otherwise a
      // non-zero dimension becomes 1-D over all elements.
      if (it.axis.dimension > 0 && ndims - 1 == it.axis.dimension) {
        for (int a = 0; a < it.axis.dimension; ++a) {
          std::size_t len = 0;
          nc_inq_dimlen(ncid, dims[ndims - 1 - a], &len);
          it.axis.n[a] = static_cast<std::int64_t>(len);
        }
      } else if (it.axis.dimension > 0) {
        it.axis.n[0] = it.elements;
      }
      items[number] = it;
    } else if (GetNumber(ncid, v, "vds_static_number", number)) {
      // Static types map back from the variable type; statics must not be record variables, and
      // their numbers must be positive and unique.
      VdsStaticItem s;
      s.varId = v;
      s.varName = name;
      s.elements = ValuesPerRecord(ncid, v, unlimited, record);
      nc_type type = 0;
      nc_inq_vartype(ncid, v, &type);
      s.type = type == NC_INT ? VdsStaticType::kInt32 : (type == NC_FLOAT ? VdsStaticType::kFloat : VdsStaticType::kDouble);
      if (s.elements < 1 || record || number < 1 || statics.count(number) > 0 ||
          (type != NC_INT && type != NC_FLOAT && type != NC_DOUBLE))
        return OpenFail(df, kVdsStaticCount, std::string("variable ") + name, status);
      GetText(ncid, v, "long_name", s.name);
      GetNumber(ncid, v, "vds_item_type", s.itemType);
      GetNumber(ncid, v, "vds_unit", s.unit);
      // Marked written so the read record matches the writer's state.
      s.written = true;
      statics[number] = s;
    }
  }
  // Numbers must run from 1 without gaps: items {1, 2, 4} make size 3, so item 3 is reported
  // missing.
  for (int k = 1; k <= static_cast<int>(items.size()); ++k)
    if (items.count(k) == 0) return OpenFail(df, kVdsItem, "item " + std::to_string(k) + " is missing", status);
  for (int k = 1; k <= static_cast<int>(statics.size()); ++k)
    if (statics.count(k) == 0)
      return OpenFail(df, kVdsStaticCount, "static item " + std::to_string(k) + " is missing", status);
  // std::map iterates by key, so items and statics land in number order.
  for (auto& [k, it] : items) df.items.push_back(it);
  for (auto& [k, s] : statics) df.statics.push_back(s);
  df.itemCount = static_cast<int>(df.items.size());
  // A mesh must have nine statics, and the counts of statics 1 and 6 must equal the node and
  // element counts of the custom block.
  if (mesh) {
    // The mesh sizes of the custom block must be those of the stored mesh.
    if (df.statics.size() != 9 || df.statics[0].elements != MeshNodes(df) ||
        df.statics[5].elements != MeshElements(df))
      return OpenFail(df, kVdsGetCustom,
                      "the custom block's node and element counts do not match the stored mesh", status);
  }
  if (df.netcdf4) {
    // Compressed files can claim sizes far beyond their bytes; refuse anything absurd.
    for (const VdsItem& it : df.items)
      if (it.elements > (std::int64_t{1} << 31)) return OpenFail(df, kVdsItem, it.name, status);
  }
  // Each requirement names an item that must exist and, when unitKind is non-zero, a unit kind its
  // item type must have. Without a status the run ends with that message.
  for (const VdsItemRequirement& r : requirements) {
    if (r.item < 1 || r.item > df.itemCount)
      return OpenFail(df, kVdsItemNumber, "item " + std::to_string(r.item) + " of " + std::to_string(df.itemCount), status);
    if (r.unitKind != 0 && !ItemTypeHasUnitKind(df.items[r.item - 1].itemType, r.unitKind)) {
      const UnitKindInfo* kind = FindUnitKind(r.unitKind);
      const std::string message = "The Item type: " + std::to_string(df.items[r.item - 1].itemType) +
                                  " does not have the required unit type: " +
                                  (kind != nullptr ? std::string(kind->name) : std::to_string(r.unitKind));
      if (status == nullptr) FatalError(message);
      return OpenFail(df, kVdsItem, message, status);
    }
  }
  // Sequential reading starts at step 0, item 1, and the path becomes protected against creation.
  df.openMode = 1;
  df.readStep = 0;
  df.readItem = 1;
  FilesOpenForReading().insert(CanonicalPath(fileName));
  return Ok(status);
}

int VdsStaticCount(const DataFile& df) { return static_cast<int>(df.statics.size()); }

namespace {

// Reads a whole static by number, any number at any time before dynamic reading. Connectivity of a
// mesh is turned back into concatenated node lists.
template <class T>
int ReadStatic(DataFile& df, int number, std::vector<T>& values, int* status) {
  if (df.openMode != 1) return Fail(df, kVdsReadStatic, "the file is not open for reading", status);
  if (df.dynamicStarted) return Fail(df, kVdsStaticAfterDynamicRead, "", status);
  if (number < 1 || number > VdsStaticCount(df))
    return Fail(df, kVdsReadStatic,
                "static item " + std::to_string(number) + " of " + std::to_string(VdsStaticCount(df)), status);
  const VdsStaticItem& s = df.statics[number - 1];
  // Only static 9 of a .vdsu file is a face-node table.
  const bool connectivity = df.kind == VdsKind::kVdsu && number == kStaticConnectivity;
  std::vector<T> raw(static_cast<std::size_t>(s.elements));
  int rc = NC_NOERR;
  if constexpr (std::is_same_v<T, std::int32_t>) rc = nc_get_var_int(df.ncid, s.varId, raw.data());
  else if constexpr (std::is_same_v<T, float>) rc = nc_get_var_float(df.ncid, s.varId, raw.data());
  else rc = nc_get_var_double(df.ncid, s.varId, raw.data());
  if (rc != NC_NOERR)
    return Fail(df, kVdsReadStatic, "static item " + std::to_string(number) + ": " + NcText(rc), status);
  if (!connectivity) {
    values = std::move(raw);
    return Ok(status);
  }
  // The face-node table back to concatenated node lists, checked against the node counts.
  const std::int64_t nodes = MeshNodes(df), elements = MeshElements(df);
  // The table width is the total values per element. Example: 2 elements with 8 values give width
  // 4, and rows {1,2,3,-1},{2,3,4,5} read back as {1,2,3,2,3,4,5}.
  const std::int64_t width = elements > 0 ? s.elements / elements : 0;
  std::vector<std::int32_t> counts(static_cast<std::size_t>(elements));
  if (width < 3 || nc_get_var_int(df.ncid, df.statics[kStaticNodeCount - 1].varId, counts.data()) != NC_NOERR)
    return Fail(df, kVdsReadStatic, "the element node counts cannot be read", status);
  values.clear();
  values.reserve(static_cast<std::size_t>(elements * 4));
  for (std::int64_t e = 0; e < elements; ++e) {
    // The node counts of static 8 decide how many columns of each row are read; a count outside 3
    // to width is refused.
    if (counts[e] < 3 || counts[e] > width)
      return Fail(df, kVdsReadStatic, "element " + std::to_string(e + 1) + " has " + std::to_string(counts[e]) + " nodes", status);
    for (std::int32_t j = 0; j < counts[e]; ++j) {
      const T node = raw[static_cast<std::size_t>(e * width + j)];
      // The negated form also refuses NaN when the table is read as floats.
      if (!(node >= 1 && static_cast<std::int64_t>(node) <= nodes))
        return Fail(df, kVdsReadStatic,
                    "element " + std::to_string(e + 1) + " refers to node " + std::to_string(static_cast<long long>(node)) +
                        " of " + std::to_string(nodes),
                    status);
      values.push_back(node);
    }
  }
  return Ok(status);
}

}  // namespace

int VdsReadStaticInt(DataFile& df, int number, std::vector<std::int32_t>& values, int* status) {
  return ReadStatic(df, number, values, status);
}
int VdsReadStaticFloat(DataFile& df, int number, std::vector<float>& values, int* status) {
  return ReadStatic(df, number, values, status);
}
int VdsReadStaticDouble(DataFile& df, int number, std::vector<double>& values, int* status) {
  return ReadStatic(df, number, values, status);
}

// Random access by item and 0-based step; n is the room in values and may exceed the item's size.
int VdsReadDynamic(DataFile& df, int item, std::int64_t step, float* values, std::int64_t n,
                   std::int32_t unit, int* status) {
  if (df.openMode != 1) return Fail(df, kVdsReadDynamic, "the file is not open for reading", status);
  if (item < 1 || item > df.itemCount)
    return Fail(df, kVdsItemNumber, "item " + std::to_string(item) + " of " + std::to_string(df.itemCount), status);
  if (step < 0 || step >= df.time.count)
    return Fail(df, kVdsReadDynamic,
                "time step " + std::to_string(step) + " of " + std::to_string(df.time.count), status);
  const VdsItem& it = df.items[item - 1];
  if (values == nullptr || n < it.elements)
    return Fail(df, kVdsReadDynamic,
                "room for " + std::to_string(n) + " values, item " + std::to_string(item) + " has " +
                    std::to_string(it.elements),
                status);
  double factor = 1.0, offset = 0.0;
  // A conversion is made only for a positive unit that differs from the stored one; value x
  // becomes x x factor + offset, so factor 2 and offset 10 turn 3 into 16.
  if (unit > 0 && unit != it.unit) {
    std::string why;
    if (!UnitConversion(it.unit, unit, factor, offset, &why)) return Fail(df, kVdsReadDynamic, why, status);
  }
  // Step as the record index and the full extent of the other dimensions, as in PutRecordItem.
  std::size_t start[4] = {static_cast<std::size_t>(step), 0, 0, 0}, count[4] = {1, 1, 1, 1};
  int ndims = 0, dims[4] = {};
  nc_inq_varndims(df.ncid, it.varId, &ndims);
  nc_inq_vardimid(df.ncid, it.varId, dims);
  for (int d = 1; d < ndims && d < 4; ++d) nc_inq_dimlen(df.ncid, dims[d], &count[d]);
  // The library reads a classic file that lost its end as zeros: a file that became shorter
  // since it was opened is a failed read.
  // (A removed file stays readable through the open handle.)
  struct stat now {};
  if (::stat(df.fileName.c_str(), &now) == 0 && static_cast<std::int64_t>(now.st_size) < df.readSize)
    return Fail(df, kVdsReadDynamic,
                "the file was cut short while the run read it (" + std::to_string(now.st_size) + " bytes, " +
                    std::to_string(df.readSize) + " when opened)",
                status);
  const int rc = nc_get_vara_float(df.ncid, it.varId, start, count, values);
  if (rc != NC_NOERR) return Fail(df, kVdsReadDynamic, "item " + std::to_string(item) + ": " + NcText(rc), status);
  if (factor != 1.0 || offset != 0.0) {
    // Delete values and non-finite values are left as stored, so they stay recognisable after
    // conversion.
    for (std::int64_t i = 0; i < it.elements; ++i)
      if (values[i] != df.deleteValue && std::isfinite(values[i]))
        values[i] = static_cast<float>(values[i] * factor + offset);
  }
  // Marks dynamic reading as begun, so ReadStatic refuses from now on.
  df.dynamicStarted = true;
  return Ok(status);
}

int VdsReadNextDynamic(DataFile& df, float* values, std::int64_t n, std::int32_t unit, int* status) {
  // Reads the item at the sequential position and advances only after a successful read.
  const int rc = VdsReadDynamic(df, df.readItem, df.readStep, values, n, unit, status);
  if (rc == kVdsOk) VdsSkipItem(df, nullptr);
  return rc;
}

int VdsSkipItem(DataFile& df, int* status) {
  if (df.openMode != 1 || df.readStep >= df.time.count || df.itemCount == 0)
    return Fail(df, kVdsSkip, "past the last time step", status);
  df.dynamicStarted = true;
  // Advances one item and wraps to item 1 of the next step after the last item.
  if (++df.readItem > df.itemCount) {
    df.readItem = 1;
    ++df.readStep;
  }
  return Ok(status);
}

int VdsSkipTimeStep(DataFile& df, int* status) {
  if (df.openMode != 1 || df.readStep >= df.time.count)
    return Fail(df, kVdsSkip, "past the last time step", status);
  df.dynamicStarted = true;
  // Jumps to item 1 of the next step from any item of the current one.
  df.readItem = 1;
  ++df.readStep;
  return Ok(status);
}

double VdsStepTime(const DataFile& df, std::int64_t step) {
  // An out-of-range step gives 0.0.
  if (step < 0 || static_cast<std::size_t>(step) >= df.stepTimes.size()) return 0.0;
  return df.stepTimes[static_cast<std::size_t>(step)];
}

std::int32_t VdsStepNumber(const DataFile& df, std::int64_t step) {
  if (step < 0 || static_cast<std::size_t>(step) >= df.stepNumbers.size()) return 0;
  return df.stepNumbers[static_cast<std::size_t>(step)];
}

// --- File units ------------------------------------------------------------------------------

namespace {

// Unit numbers start at 10: pool slot i is unit 10 + i.
constexpr int kFirstUnit = 10;
std::vector<std::FILE*>& UnitPool() {
  static std::vector<std::FILE*> pool;
  return pool;
}

int TakeUnit(std::FILE* f) {
  std::vector<std::FILE*>& pool = UnitPool();
  for (std::size_t i = 0; i < pool.size(); ++i)
    if (pool[i] == nullptr) {
      // The first free slot is reused: with units 10 and 11 taken and 10 closed, the next file
      // gets 10 again.
      pool[i] = f;
      return kFirstUnit + static_cast<int>(i);
    }
  // Without a free slot the pool grows by one.
  pool.push_back(f);
  return kFirstUnit + static_cast<int>(pool.size()) - 1;
}

int UnitFail(const std::string& message, int* status) {
  // With a status, a failure sets 1 and returns -1; without one, the run ends.
  if (status != nullptr) {
    *status = 1;
    return -1;
  }
  FatalError(message);
}

}  // namespace

int FileUnitCreate(const std::string& name, bool unformatted, int* status) {
  CreateParentFolders(name);
  // "wb" for unformatted files and "w" for text; an existing file is truncated.
  std::FILE* f = std::fopen(name.c_str(), unformatted ? "wb" : "w");
  if (f == nullptr) return UnitFail("Unable to create file " + name, status);
  if (status != nullptr) *status = 0;
  return TakeUnit(f);
}

int FileUnitOpenRead(const std::string& name, int* status) {
  struct stat st {};
  std::FILE* f = nullptr;
  // Only regular files are opened; anything else fails like a missing file.
  if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) f = std::fopen(name.c_str(), "r");
  if (f == nullptr) return UnitFail("Unable to open file " + name, status);
  if (status != nullptr) *status = 0;
  return TakeUnit(f);
}

int FileUnitClose(int unit, int* status) {
  std::FILE* f = FileUnitStream(unit);
  if (f == nullptr) return UnitFail("Unable to close file unit", status);
  // The slot is freed before fclose, so the unit number is released even when the close fails.
  UnitPool()[static_cast<std::size_t>(unit - kFirstUnit)] = nullptr;
  if (std::fclose(f) != 0) return UnitFail("Unable to close file unit", status);
  if (status != nullptr) *status = 0;
  return 0;
}

std::FILE* FileUnitStream(int unit) {
  const std::vector<std::FILE*>& pool = UnitPool();
  // Numbers outside the pool and freed slots give nullptr.
  if (unit < kFirstUnit || unit - kFirstUnit >= static_cast<int>(pool.size())) return nullptr;
  return pool[static_cast<std::size_t>(unit - kFirstUnit)];
}
