// vdstool: the command-line utility over the data-file layer (base/DataFile.h).
//
// Every command parses its arguments, does all of its work and only then writes its result:
// standard output gets the whole text at once and a made file appears under its final name by
// one rename, so an error never leaves a partial table or a half-written file behind. Errors
// travel as ToolError up to VdsToolMain, which prints "vdstool: <message>" and returns 1.
#include "vdstool/VdsTool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/DataFile.h"
#include "base/DateTime.h"
#include "base/Log.h"
#include "base/Units.h"
#include "io/MeshDataFile.h"
#include "io/OutputMerge.h"
#include "io/Outputs.h"
#include "mesh/Cartography.h"
#include "mesh/MeshData.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshReaders.h"
#include "mesh/PointSearch.h"

namespace {

// Carries a message for the user. Fail throws it and only VdsToolMain catches it, which prints it
// with the tool prefix. It does not derive from std::exception, so VdsToolMain needs its own catch
// clause for it.
struct ToolError {
  std::string message;
};

// Every error in the tool goes through here. Being [[noreturn]], it can end a branch of a function
// that must return a value, as in ResolveStep and AxisStart.
[[noreturn]] void Fail(std::string message) { throw ToolError{std::move(message)}; }

// Turns a failed layer call into the layer's message plus its detail.
void Check(int status, const DataFile& df, const std::string& context = "") {
  // Any status other than kVdsOk is an error. The context is put first so the message names its
  // file or output, for example "cannot write out.vds0: " followed by the layer's text.
  if (status == kVdsOk) return;
  std::string text = context + VdsErrorMessage(status);
  // errorText is the layer's detail for the last failure. It is appended only when set, so a
  // message without detail has no trailing colon.
  if (!df.errorText.empty()) text += ": " + df.errorText;
  Fail(text);
}

// The layer reports warnings and file summaries on the message unit, which is standard output
// while no log is open; there they would end up inside the CSV a command writes. While the tool
// runs without a log they go to standard error instead.
class LayerMessagesToStderr {
 public:
  // The current unit is saved before it is changed so the destructor can put it back. A positive
  // unit means a log is open, and that unit is left alone.
  LayerMessagesToStderr() : saved_(g_log.unit) {
    if (saved_ <= 0) g_log.unit = STDERR_FILENO;
  }
  ~LayerMessagesToStderr() {
    // The unit is restored only when the constructor redirected it, so an open log's unit is
    // untouched on both ends.
    if (saved_ <= 0) g_log.unit = saved_;
  }
  // A copy would restore the unit a second time. Run keeps exactly one of these for the duration
  // of a command.
  LayerMessagesToStderr(const LayerMessagesToStderr&) = delete;
  LayerMessagesToStderr& operator=(const LayerMessagesToStderr&) = delete;

 private:
  // The unit found at construction. Zero or below means no log was open and the redirect is
  // active.
  int saved_;
};

// ---------------------------------------------------------------------------------------------
// Text helpers

// Shortest text that reads back as the same float: a float item value round-trips through the
// CSV and the table stays readable ("0.1", not "0.100000001").
std::string FormatFloat(float value) {
  char buf[64];
  // to_chars with no format or precision gives the shortest text that reads back as the same
  // float. Sixty-four bytes is far more than any float's shortest form needs.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Shortest text that reads back as the same double (times, coordinates).
std::string FormatDouble(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// A CSV field, quoted when it holds a separator, a quote, a line end or outer blanks.
std::string CsvField(std::string_view text) {
  // A field is plain when it holds no comma, quote, CR or LF and does not start or end with a
  // space. SplitCsv trims outer blanks from unquoted fields, so text with outer spaces must be
  // quoted to keep them.
  const bool plain = text.find_first_of(",\"\r\n") == std::string_view::npos &&
                     (text.empty() || (text.front() != ' ' && text.back() != ' '));
  if (plain) return std::string(text);
  std::string q = "\"";
  for (char c : text) {
    // Each quote is doubled, which SplitCsv reads back as one quote: the text a"b is written as
    // "a""b".
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

// Wraps text in double quotes for messages only. Unlike CsvField, it does not double inner quotes.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Only spaces and tabs are removed, at both ends. A CR stays, which is why ForEachCsvRow strips a
// trailing CR itself.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A finite number written in full ("1.5", "-2e3", "+4"); nothing else may follow.
bool ParseNumber(std::string_view s, double& value) {
  s = TrimBlanks(s);
  // from_chars does not take a leading plus, so one is removed here. The next test refuses a
  // second plus, so "++4" fails while "+4" reads as 4.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole trimmed text must be consumed, so "1.5x" fails. Out-of-range text sets the error
  // code. from_chars accepts "inf" and "nan", and isfinite then refuses them.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(value);
}

// Same rules as ParseNumber, for a 64-bit integer. Text beyond that range fails through the error
// code, and "1.0" fails because the dot is left unread.
bool ParseInt(std::string_view s, std::int64_t& value) {
  s = TrimBlanks(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Only ASCII digits count, and empty text is not digits. That is why SelectItems treats an empty
// --item selector as a name.
bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "YYYY-MM-DD" or "YYYY-MM-DD hh:mm:ss" (also with 'T' between date and time), by its shape
// alone; ParseDate then checks the fields.
bool HasDateShape(std::string_view s) {
  s = TrimBlanks(s);
  // Ten characters is a date alone and nineteen is a date with a time. Any other length, such as a
  // time without seconds, is refused at once.
  if (s.size() != 10 && s.size() != 19) return false;
  if (!IsDigits(s.substr(0, 4)) || s[4] != '-' || !IsDigits(s.substr(5, 2)) || s[7] != '-' ||
      !IsDigits(s.substr(8, 2)))
    return false;
  if (s.size() == 10) return true;
  // Here the fields are only checked to be digits, so a month of 13 still has date shape.
  // ParseDate's calendar check refuses it later.
  return (s[10] == ' ' || s[10] == 'T') && IsDigits(s.substr(11, 2)) && s[13] == ':' &&
         IsDigits(s.substr(14, 2)) && s[16] == ':' && IsDigits(s.substr(17, 2));
}

bool ParseDate(std::string_view s, DateTime& date) {
  s = TrimBlanks(s);
  if (!HasDateShape(s)) return false;
  // Reads n digits at a fixed position. HasDateShape has already made sure they are digits, and at
  // most four of them keep the int small.
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  CalendarDate c;
  c.year = num(0, 4);
  c.month = num(5, 2);
  c.day = num(8, 2);
  // A date without a time leaves hour, minute and second as CalendarDate initialises them.
  if (s.size() == 19) {
    c.hour = num(11, 2);
    c.minute = num(14, 2);
    c.second = num(17, 2);
  }
  // Fields outside their calendar ranges fail here, as IsValidCalendarDate decides. On any failure
  // `date` is left unchanged, because it is assigned only after this check.
  if (!IsValidCalendarDate(c)) return false;
  date = MakeDateTime(c);
  return true;
}

// ReadTable uses this to keep the first and last times within four-digit years, the only years
// HasDateShape and ParseDate accept.
bool InDateRange(const DateTime& date) {
  const CalendarDate c = ToCalendar(date);
  return c.year >= 1 && c.year <= 9999;
}

// Splits one CSV line into fields: commas separate, double quotes enclose fields that hold
// commas or quotes ("" is a quote inside them), blanks around unquoted fields are dropped.
std::vector<std::string> SplitCsv(std::string_view line, const std::string& where) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (true) {
    std::string field;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A quoted field keeps its inner blanks and commas as they are. A doubled quote inside it
    // stands for one quote.
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          // A doubled quote is an escaped quote, not the end of the field: "a""b" gives a"b.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += line[i++];
      }
      // Reaching the end of the line inside quotes is an error. A field cannot span lines, because
      // the caller passes one line at a time.
      if (!closed) Fail(where + ": unterminated quoted field");
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      // After the closing quote only blanks may come before the comma, so "a"b is refused rather
      // than joined into one field.
      if (i < line.size() && line[i] != ',')
        Fail(where + ": text after a quoted field (a field is either quoted or not)");
    } else {
      // An unquoted field runs to the next comma. A quote in its middle is kept as an ordinary
      // character.
      const std::size_t end = line.find(',', i);
      const std::size_t stop = end == std::string_view::npos ? line.size() : end;
      field = std::string(TrimBlanks(line.substr(i, stop - i)));
      i = stop;
    }
    fields.push_back(std::move(field));
    // A trailing comma gives one more, empty, field. For "a," the loop skips the comma at index 1
    // and runs once more with i = 2, which yields "a" and "".
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return fields;
}

// Calls row(lineNo, where, fields) for every line of a CSV text that is neither blank nor a
// comment ('#'); `where` names the file and line for messages. CR-LF line ends are accepted.
template <class Row>
void ForEachCsvRow(const std::string& text, const std::string& path, Row&& row) {
  std::size_t lineNo = 0, pos = 0;
  // Lines are split at LF only. A last line without an LF is still read, because `end` falls back
  // to the size of the text.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    // pos moves past the LF. After the last line it reaches or passes the size of the text, which
    // ends the loop.
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = TrimBlanks(line);
    // A line whose first non-blank character is # is a comment even if commas follow. Skipped
    // lines still count in lineNo, so messages give the file's real line numbers.
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const std::string where = path + " line " + std::to_string(lineNo);
    // The untrimmed line is split, because SplitCsv trims each field itself and must see the
    // quotes where they are.
    row(lineNo, where, SplitCsv(line, where));
  }
}

// Whole file as text, or a clear failure.
std::string ReadTextFile(const std::string& path) {
  std::error_code ec;
  // Folders are refused first so they get their own message rather than an open or read error. An
  // error from is_directory simply counts as "not a folder".
  if (std::filesystem::is_directory(path, ec)) Fail("cannot read " + path + ": it is a folder");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) Fail("cannot open " + path + ": " + std::strerror(errno));
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool bad = std::ferror(f) != 0;
  // errno is saved before fclose, which may change it.
  const int e = errno;
  std::fclose(f);
  if (bad) Fail("cannot read " + path + ": " + std::strerror(e));
  return text;
}

// ---------------------------------------------------------------------------------------------
// Arguments

struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // in command-line order
  bool help = false;

  // Every value of a repeatable option such as --item, in command-line order. SelectItems and
  // ItemOptions keep that order.
  std::vector<std::string> All(std::string_view name) const {
    std::vector<std::string> v;
    for (const auto& [n, value] : options)
      if (n == name) v.push_back(value);
    return v;
  }
  // The last occurrence wins, so "--step 1 --step 2" means step 2. The result is empty when the
  // option was not given.
  std::optional<std::string> Last(std::string_view name) const {
    std::optional<std::string> v;
    for (const auto& [n, value] : options)
      if (n == name) v = value;
    return v;
  }
  // True for a flag or a valued option given at least once.
  bool Has(std::string_view name) const {
    for (const auto& [n, value] : options)
      if (n == name) return true;
    return false;
  }
};

// Options are "--name value" or "--name=value" for those in `withValue`, "--name" for flags;
// "--help" / "-h" anywhere asks for the command's help and "--" ends the options.
Args ParseArgs(const std::vector<std::string>& argv, const std::string& command,
               std::initializer_list<std::string_view> withValue,
               std::initializer_list<std::string_view> flags) {
  Args a;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // A lone "-" and any text not starting with '-' is positional. After "--" every argument is
    // positional, so a file named like an option can follow it.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      a.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Help is only recorded here and Run prints it after parsing. An unknown option anywhere on
    // the line therefore fails before help is shown.
    if (arg == "--help" || arg == "-h") {
      a.help = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    const std::size_t eq = arg.find('=');
    // Only long options split at '='. "--step=-1" gives the name --step and the value -1, while
    // "-h=1" keeps the '=' in its name and is then unknown.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    bool known = false;
    for (std::string_view w : withValue) {
      if (name != w) continue;
      known = true;
      // Without '=' the next argument is the value even when it starts with '-', so "--step -1"
      // works.
      if (!value) {
        if (i + 1 >= argv.size()) Fail(command + ": option " + name + " needs a value");
        value = argv[++i];
      }
      a.options.emplace_back(name, *value);
    }
    for (std::string_view f : flags) {
      if (name != f) continue;
      known = true;
      // "--units=x" is refused, so a flag never drops a value without notice.
      if (value) Fail(command + ": option " + name + " takes no value");
      a.options.emplace_back(name, "");
    }
    // The message shows the argument as typed, including any "=value".
    if (!known) Fail(command + ": unknown option " + arg + " (see vdstool " + command + " --help)");
  }
  return a;
}

void NeedPositional(const Args& a, std::size_t n, const std::string& command,
                    const std::string& what) {
  // The count must match exactly, so extra positional arguments are as much an error as missing
  // ones.
  if (a.positional.size() != n)
    Fail(command + ": expected " + what + " (see vdstool " + command + " --help)");
}

// ---------------------------------------------------------------------------------------------
// Reading data files

// A data file open for reading; closed when the object goes.
class OpenFile {
 public:
  // Existence, folder and extension are checked before the layer is called, so each case gets a
  // specific message. Errors from the filesystem queries count as false.
  explicit OpenFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) Fail("cannot open " + path + ": no such file");
    if (std::filesystem::is_directory(path, ec)) Fail("cannot open " + path + ": it is a folder");
    if (VdsKindFromName(path) == VdsKind::kUnknown)
      Fail(path + ": not a data file name (the extension must be .vds0, .vds1, .vds2, .vds3 "
                  "or .vdsu)");
    int status = kVdsOk;
    VdsOpenRead(df, path, {}, &status);
    // A failure throws from the constructor. The destructor then does not run, so VdsClose is
    // never called on a file that did not open.
    Check(status, df, path + ": ");
  }
  ~OpenFile() {
    // The close status is ignored. A destructor must not throw, and this one also runs while a
    // ToolError unwinds the stack.
    int status = kVdsOk;
    VdsClose(df, &status);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Public so that commands can read header fields and pass it to layer calls. It stays open for
  // the object's lifetime.
  DataFile df;
};

// Only these two kinds carry dates. On any other kind, such as kVdsEqTime, StepDate returns empty
// text and AxisStart is not called.
bool IsCalendarAxis(const VdsTimeAxis& t) {
  return t.kind == kVdsEqCalendar || t.kind == kVdsNeqCalendar;
}

const char* TimeAxisName(int kind) {
  switch (kind) {
    case kVdsEqTime: return "equidistant time";
    case kVdsEqCalendar: return "equidistant calendar";
    case kVdsNeqCalendar: return "non-equidistant calendar";
    default: return "unknown";
  }
}

const char* ValueTypeName(int valueType) {
  switch (valueType) {
    case kVdsInstantaneous: return "instantaneous";
    case kVdsAccumulated: return "accumulated";
    case kVdsStepAccumulated: return "step accumulated";
    case kVdsMeanStepBackward: return "mean step backward";
    case kVdsMeanStepForward: return "mean step forward";
    default: return "unknown value type";
  }
}

const char* StaticTypeName(VdsStaticType t) {
  switch (t) {
    case VdsStaticType::kInt32: return "int32";
    case VdsStaticType::kFloat: return "float";
    case VdsStaticType::kDouble: return "double";
  }
  // Reached only for a value outside the three enumerators that the switch names.
  return "unknown";
}

// Gives the code with its table name, for example "N (unknown item type)" for a code FindItemType
// does not know.
std::string ItemTypeText(std::int32_t code) {
  const ItemTypeInfo* t = FindItemType(code);
  return std::to_string(code) + " (" + (t ? t->name : "unknown item type") + ")";
}

// Gives the code with the unit's abbreviation, or "unknown unit" when FindUnit has no entry for
// it.
std::string UnitText(std::int32_t code) {
  const UnitInfo* u = FindUnit(code);
  return std::to_string(code) + " (" + (u ? u->abbreviation : "unknown unit") + ")";
}

// Start of a calendar time axis.
DateTime AxisStart(const DataFile& df) {
  DateTime start;
  // The header keeps the start as text. A calendar axis whose start does not parse is reported as
  // an error instead of being dated from a default.
  if (!ParseDate(df.time.start, start))
    Fail(df.fileName + ": the time axis start " + Quoted(df.time.start) + " is not a date");
  return start;
}

// Date of a step's time on a calendar axis; "" on an axis without calendar.
std::string StepDate(const DataFile& df, const DateTime& start, double time) {
  // On axes without a calendar, callers pass a default-constructed start, and this early return
  // means it is never used.
  if (!IsCalendarAxis(df.time)) return "";
  return FormatDateTime(AddSeconds(start, time));
}

// Range of the values of a series, leaving out delete values, NaN and infinities.
struct Range {
  // minimum and maximum mean something only when counted > 0. Callers print "no values" otherwise.
  double minimum = 0.0, maximum = 0.0;
  std::int64_t counted = 0;
  void Add(double v) {
    if (!std::isfinite(v)) return;
    // The first finite value sets both ends. Add(3), Add(-1) and Add(NaN) give minimum -1, maximum
    // 3 and counted 2.
    if (counted == 0 || v < minimum) minimum = v;
    if (counted == 0 || v > maximum) maximum = v;
    ++counted;
  }
};

std::string SpatialAxisText(const VdsSpatialAxis& a) {
  std::ostringstream s;
  s << "dimension " << a.dimension;
  // An axis of dimension zero or below prints only its dimension.
  if (a.dimension <= 0) return s.str();
  s << ", points ";
  // At most three directions are printed, the same three entries that SameAxis compares.
  for (int d = 0; d < a.dimension && d < 3; ++d) s << (d ? " x " : "") << a.n[d];
  s << ", origin ";
  for (int d = 0; d < a.dimension && d < 3; ++d) s << (d ? ", " : "") << FormatDouble(a.origin[d]);
  s << ", step ";
  for (int d = 0; d < a.dimension && d < 3; ++d) s << (d ? ", " : "") << FormatDouble(a.step[d]);
  s << ", unit " << UnitText(a.unit);
  return s.str();
}

bool SameAxis(const VdsSpatialAxis& a, const VdsSpatialAxis& b) {
  if (a.dimension != b.dimension || a.unit != b.unit) return false;
  // All three entries are compared whatever the dimension, and doubles must be exactly equal, so
  // unused entries have to agree too.
  for (int d = 0; d < 3; ++d)
    if (a.n[d] != b.n[d] || a.origin[d] != b.origin[d] || a.step[d] != b.step[d]) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// info

int CmdInfo(const Args& a, std::ostream& out) {
  NeedPositional(a, 1, "info", "one data file");
  const std::string& path = a.positional[0];
  OpenFile f(path);
  DataFile& df = f.df;
  // All text goes into o and reaches out only at the end, so an error part way through prints
  // nothing at all.
  std::ostringstream o;

  o << "file: " << path << "\n";
  o << "kind: " << VdsKindName(df.kind) << "\n";
  o << "title: " << df.title << "\n";
  o << "creator: " << df.creator << "\n";
  o << "data type: " << df.dataType;
  // The mesh data-type name is added only for .vdsu files, and only when MeshDataTypeName returns
  // a non-empty name for the code.
  if (df.kind == VdsKind::kVdsu && MeshDataTypeName(df.dataType)[0] != '\0')
    o << " (" << MeshDataTypeName(df.dataType) << ")";
  o << "\n";
  o << "file kind: " << df.fileKind
    << (df.fileKind == kVdsFileKindData     ? " (data)"
        : df.fileKind == kVdsFileKindStatic ? " (static)"
                                            : "")
    << "\n";
  o << "delete value: " << FormatFloat(df.deleteValue) << "\n";
  o << "projection: " << df.projection << "\n";
  o << "origin: " << FormatDouble(df.origin[0]) << ", " << FormatDouble(df.origin[1])
    << "; orientation: " << FormatDouble(df.orientation) << "\n";

  const VdsTimeAxis& t = df.time;
  o << "time axis: " << TimeAxisName(t.kind) << " (kind " << t.kind << ")\n";
  const bool calendar = IsCalendarAxis(t);
  DateTime start;
  if (calendar) {
    // AxisStart fails here on a start that does not parse, before any step is read.
    start = AxisStart(df);
    o << "  start: " << t.start << "\n";
  } else {
    o << "  start offset: " << FormatDouble(t.startOffset) << " s\n";
  }
  // A non-equidistant axis has no single step length, so no step line is printed for it.
  if (t.kind != kVdsNeqCalendar) o << "  step: " << FormatDouble(t.step) << " s\n";
  o << "  steps: " << t.count << "\n";
  if (t.count > 0) {
    auto stepLine = [&](const char* label, std::int64_t k) {
      const double time = VdsStepTime(df, k);
      o << "  " << label << ": t = " << FormatDouble(time) << " s";
      if (calendar) o << ", " << StepDate(df, start, time);
      o << "\n";
    };
    stepLine("first step", 0);
    stepLine("last step", t.count - 1);
  }

  if (df.kind == VdsKind::kVds1 || df.kind == VdsKind::kVds2 || df.kind == VdsKind::kVds3) {
    // Grid files print the first item's axis here. Later items add their own axis only when it
    // differs from the first one's.
    if (!df.items.empty()) o << "spatial axis: " << SpatialAxisText(df.items[0].axis) << "\n";
  }
  if (df.kind == VdsKind::kVdsu && df.customInt.size() >= 2) {
    o << "mesh: " << df.customInt[0] << " nodes, " << df.customInt[1] << " elements\n";
    // Layers are printed when the fourth custom integer is positive, or when the third equals 3
    // even though the layer count is zero.
    if (df.customInt.size() >= 4 && (df.customInt[3] > 0 || (df.customInt.size() >= 3 && df.customInt[2] == 3))) {
      const std::int32_t layers = df.customInt[3];
      // Without a fifth value every layer counts as sigma. For example, 10 layers and no fifth
      // value print "10 sigma, 0 z-level" with kind sigma.
      const std::int32_t sigma = df.customInt.size() >= 5 ? df.customInt[4] : layers;
      o << "layers: " << layers << " (" << sigma << " sigma, " << layers - sigma << " z-level), kind: "
        << (sigma == layers ? "sigma" : "sigma/z-level") << "\n";
    }
  }

  if (!df.customInt.empty() || !df.customFloat.empty()) {
    // Integer values take precedence. When both lists are set, only the int32 values are printed,
    // although the label names the block either way.
    o << "custom block " << (df.customBlockName.empty() ? "(unnamed)" : df.customBlockName)
      << (df.customInt.empty() ? " (float):" : " (int32):");
    if (!df.customInt.empty())
      for (std::int32_t v : df.customInt) o << " " << v;
    else
      for (float v : df.customFloat) o << " " << FormatFloat(v);
    o << "\n";
  }

  // Static items first: the layer reads no static item once a dynamic one has been read.
  const double del = static_cast<double>(df.deleteValue);
  // A static value is skipped when it equals the delete value in either precision. The float
  // delete value is widened to double so it can be compared with double statics.
  o << "static items: " << df.statics.size() << "\n";
  for (std::size_t i = 0; i < df.statics.size(); ++i) {
    const VdsStaticItem& s = df.statics[i];
    std::vector<double> values;
    int status = kVdsOk;
    // Static items are numbered from 1 in layer calls, hence i + 1.
    VdsReadStaticDouble(df, static_cast<int>(i + 1), values, &status);
    Check(status, df);
    Range r;
    for (double v : values)
      if (v != del && v != df.deleteValueDouble) r.Add(v);
    auto num = [&](double v) {
      // Int32 and float statics are printed through float formatting, so a float value shows as it
      // was written and not with its widened double digits.
      return s.type == VdsStaticType::kDouble ? FormatDouble(v)
                                              : FormatFloat(static_cast<float>(v));
    };
    o << "  " << (i + 1) << " " << Quoted(s.name) << ": " << StaticTypeName(s.type) << ", "
      << values.size() << (values.size() == 1 ? " element" : " elements");
    if (r.counted > 0)
      o << ", min " << num(r.minimum) << ", max " << num(r.maximum);
    else
      o << ", no values";
    o << "\n";
  }

  o << "dynamic items: " << df.itemCount << "\n";
  // One range per dynamic item. It is filled by reading every value of every step, so the time
  // info takes grows with the size of the file.
  std::vector<Range> ranges(static_cast<std::size_t>(df.itemCount));
  std::vector<float> buf;
  for (std::int64_t k = 0; k < t.count; ++k) {
    for (int i = 1; i <= df.itemCount; ++i) {
      const VdsItem& item = df.items[static_cast<std::size_t>(i - 1)];
      // The buffer is resized for each item, since items may hold different numbers of values per
      // step.
      buf.assign(static_cast<std::size_t>(item.elements), 0.0f);
      int status = kVdsOk;
      VdsReadDynamic(df, i, k, buf.data(), item.elements, 0, &status);
      Check(status, df);
      for (float v : buf)
        if (v != df.deleteValue) ranges[static_cast<std::size_t>(i - 1)].Add(v);
    }
  }
  for (int i = 1; i <= df.itemCount; ++i) {
    const VdsItem& item = df.items[static_cast<std::size_t>(i - 1)];
    const Range& r = ranges[static_cast<std::size_t>(i - 1)];
    o << "  " << i << " " << Quoted(item.name) << ": item type " << ItemTypeText(item.itemType)
      << ", unit " << UnitText(item.unit) << ", " << item.elements
      << (item.elements == 1 ? " element, " : " elements, ") << ValueTypeName(item.valueType);
    if (r.counted > 0)
      o << ", min " << FormatFloat(static_cast<float>(r.minimum)) << ", max "
        << FormatFloat(static_cast<float>(r.maximum));
    else
      o << ", no values";
    // Item 1's axis is printed on the spatial axis line above. A later item adds its axis only
    // when that axis differs from item 1's.
    if ((df.kind == VdsKind::kVds1 || df.kind == VdsKind::kVds2 || df.kind == VdsKind::kVds3) &&
        i > 1 && !SameAxis(item.axis, df.items[0].axis))
      o << ", spatial axis " << SpatialAxisText(item.axis);
    o << "\n";
  }
  out << o.str();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// dump

// Item numbers from --item NAME|NUMBER (all items when none is given). A selector made of
// digits only is an item number; anything else must be exactly one item's name.
std::vector<int> SelectItems(const DataFile& df, const std::vector<std::string>& selectors) {
  std::vector<int> chosen;
  if (selectors.empty()) {
    for (int i = 1; i <= df.itemCount; ++i) chosen.push_back(i);
    return chosen;
  }
  for (const std::string& sel : selectors) {
    // Selectors made only of digits are item numbers, so an item whose name is all digits cannot
    // be chosen by its name.
    if (IsDigits(sel)) {
      std::int64_t n = 0;
      // ParseInt fails on digit strings beyond 64 bits, and those then get the same "no item
      // number" message.
      if (!ParseInt(sel, n) || n < 1 || n > df.itemCount)
        Fail(df.fileName + ": no item number " + sel + " (the file has " +
             std::to_string(df.itemCount) + (df.itemCount == 1 ? " item)" : " items)"));
      chosen.push_back(static_cast<int>(n));
      continue;
    }
    int found = 0, count = 0;
    for (int i = 1; i <= df.itemCount; ++i)
      if (df.items[static_cast<std::size_t>(i - 1)].name == sel) {
        // The first match is kept while all matches are counted, so a duplicated name is refused
        // instead of one of its items being picked.
        if (count++ == 0) found = i;
      }
    if (count == 0) Fail(df.fileName + ": no item named " + Quoted(sel));
    if (count > 1)
      Fail(df.fileName + ": " + std::to_string(count) + " items are named " + Quoted(sel) +
           "; select one by its number");
    // Selectors may name the same item twice, and it is then listed twice in `chosen`.
    chosen.push_back(found);
  }
  return chosen;
}

// --step K: 0-based, negative counts from the end (-1 is the last step).
std::int64_t ResolveStep(const DataFile& df, const std::string& text) {
  std::int64_t k = 0;
  if (!ParseInt(text, k)) Fail("--step needs an integer, not " + Quoted(text));
  const std::int64_t n = df.time.count;
  if (n == 0) Fail(df.fileName + ": the file has no time steps");
  // With 10 steps, -1 resolves to 9 and -10 to 0. Both -11 (giving -1) and 10 (giving 10) are
  // refused below.
  const std::int64_t resolved = k < 0 ? n + k : k;
  if (resolved < 0 || resolved >= n)
    Fail(df.fileName + ": step " + text + " is outside the file's " + std::to_string(n) +
         (n == 1 ? " step" : " steps") + " (0 .. " + std::to_string(n - 1) + ", or -1 .. -" +
         std::to_string(n) + " from the end)");
  return resolved;
}

// The separator is always added, so a delete value leaves an empty field and every row keeps the
// header's column count.
void AppendValue(std::string& row, float v, float deleteValue) {
  row += ',';
  if (v != deleteValue) row += FormatFloat(v);
}

std::string DumpSeries(DataFile& df, const std::vector<int>& items,
                       const std::optional<std::string>& stepText) {
  if (df.itemCount == 0)
    Fail(df.fileName + ": the file has no dynamic items to dump (see vdstool info)");
  std::string text = "time_s,date";
  for (int i : items) {
    const VdsItem& item = df.items[static_cast<std::size_t>(i - 1)];
    // An item with one value per step gets a column named after the item. Others get name[0],
    // name[1], and so on, one column per value.
    if (item.elements == 1) {
      text += "," + CsvField(item.name);
    } else {
      for (std::int64_t e = 0; e < item.elements; ++e)
        text += "," + CsvField(item.name + "[" + std::to_string(e) + "]");
    }
  }
  text += '\n';

  // With no steps `last` is -1, so only the header is written. On such a file --step fails in
  // ResolveStep instead.
  std::int64_t first = 0, last = df.time.count - 1;
  if (stepText) first = last = ResolveStep(df, *stepText);
  DateTime start;
  // On axes without a calendar, start stays default-constructed; StepDate does not use it there.
  if (IsCalendarAxis(df.time)) start = AxisStart(df);
  std::vector<float> buf;
  for (std::int64_t k = first; k <= last; ++k) {
    const double time = VdsStepTime(df, k);
    // The date field is empty on axes without a calendar, so every row still has two leading
    // columns.
    std::string row = FormatDouble(time) + "," + StepDate(df, start, time);
    for (int i : items) {
      const VdsItem& item = df.items[static_cast<std::size_t>(i - 1)];
      buf.assign(static_cast<std::size_t>(item.elements), 0.0f);
      int status = kVdsOk;
      VdsReadDynamic(df, i, k, buf.data(), item.elements, 0, &status);
      Check(status, df);
      for (float v : buf) AppendValue(row, v, df.deleteValue);
    }
    text += row;
    text += '\n';
  }
  return text;
}

// The mesh of a flexible-mesh file: node x, y (and the bed when asked), nodes per element and
// the element node lists, with the node coordinate arrays checked to agree in length.
struct MeshStatics {
  // Node x and y (and z when asked for). perElement has one node count per element. nodes joins
  // every element's 1-based node numbers, in element order.
  std::vector<double> x, y;
  std::vector<float> z;
  std::vector<std::int32_t> perElement, nodes;
};

MeshStatics ReadMeshStatics(DataFile& df, bool withBed) {
  // A mesh needs at least 9 statics, because items 2, 3, 4, 8 and 9 are read below at those fixed
  // positions.
  if (VdsStaticCount(df) < 9)
    Fail(df.fileName + ": the file has " + std::to_string(VdsStaticCount(df)) +
         " static items, not the 9 of a mesh");
  MeshStatics m;
  int status = kVdsOk;
  // Each Check throws unless status is kVdsOk, so the shared status is always kVdsOk when the next
  // read starts.
  VdsReadStaticDouble(df, 2, m.x, &status);
  Check(status, df);
  VdsReadStaticDouble(df, 3, m.y, &status);
  Check(status, df);
  if (withBed) {
    VdsReadStaticFloat(df, 4, m.z, &status);
    Check(status, df);
  }
  VdsReadStaticInt(df, 8, m.perElement, &status);
  Check(status, df);
  VdsReadStaticInt(df, 9, m.nodes, &status);
  Check(status, df);
  // Only the lengths are compared here. The callers check element lists and node numbers against
  // the node count.
  if (m.x.size() != m.y.size() || (withBed && m.z.size() != m.x.size()))
    Fail(df.fileName + ": the node coordinates of the mesh differ in length (" + std::to_string(m.x.size()) +
         " x values, " + std::to_string(m.y.size()) + " y values)");
  return m;
}

// Flexible-mesh data: one row per element with its centroid, values of one step.
std::string DumpMesh(DataFile& df, std::vector<int> items, bool explicitItems,
                     const std::optional<std::string>& stepText, std::ostream& err) {
  const MeshStatics mesh = ReadMeshStatics(df, false);
  const std::vector<double>&x = mesh.x, &y = mesh.y;
  const std::vector<std::int32_t>&perElement = mesh.perElement, &nodes = mesh.nodes;
  int status = kVdsOk;

  const std::int64_t nodeCount = static_cast<std::int64_t>(x.size());
  const std::int64_t elementCount = static_cast<std::int64_t>(perElement.size());
  std::vector<double> cx(perElement.size()), cy(perElement.size());
  std::size_t at = 0;
  // A centroid is the plain mean of an element's node coordinates. A triangle with nodes at (0,0),
  // (3,0) and (0,3) gives (1,1).
  for (std::int64_t e = 0; e < elementCount; ++e) {
    const std::int32_t k = perElement[static_cast<std::size_t>(e)];
    // A count below 1 is refused before the sums are divided by it.
    if (k < 1)
      Fail(df.fileName + ": element " + std::to_string(e + 1) + " has " + std::to_string(k) +
           " nodes");
    // `at` walks the node list in step with the elements. This check stops it from reading past
    // the end of the list.
    if (at + static_cast<std::size_t>(k) > nodes.size())
      Fail(df.fileName + ": the element node lists end before element " + std::to_string(e + 1));
    double sx = 0.0, sy = 0.0;
    for (std::int32_t j = 0; j < k; ++j) {
      const std::int32_t node = nodes[at++];
      // Node numbers are 1-based, so node n is x[n - 1]. The range check comes before that index
      // is used.
      if (node < 1 || node > nodeCount)
        Fail(df.fileName + ": element " + std::to_string(e + 1) + " refers to node " +
             std::to_string(node) + ", but the mesh has " + std::to_string(nodeCount) + " nodes");
      sx += x[static_cast<std::size_t>(node - 1)];
      sy += y[static_cast<std::size_t>(node - 1)];
    }
    cx[static_cast<std::size_t>(e)] = sx / k;
    cy[static_cast<std::size_t>(e)] = sy / k;
  }

  // Only items with one value per element fit the table; node items and the like are left out.
  std::vector<int> kept;
  for (int i : items) {
    const VdsItem& item = df.items[static_cast<std::size_t>(i - 1)];
    // Items with any other count, for example one value per node, are left out. When they were
    // named with --item, that is an error instead.
    if (item.elements == elementCount) {
      kept.push_back(i);
      continue;
    }
    const std::string why = "item " + std::to_string(i) + " " + Quoted(item.name) + " has " +
                            std::to_string(item.elements) + " values per step, not one per " +
                            "element (" + std::to_string(elementCount) + ")";
    if (explicitItems) Fail(df.fileName + ": " + why);
    err << "vdstool: warning: " << why << "; left out\n";
  }
  items = kept;

  // With no items and no --step, no step is read, so a file without time steps still lists its
  // centroids. Otherwise the default step is the last one.
  std::int64_t step = -1;
  if (!items.empty() || stepText) step = ResolveStep(df, stepText.value_or("-1"));

  std::vector<std::vector<float>> values;
  for (int i : items) {
    std::vector<float> v(static_cast<std::size_t>(elementCount));
    // Each item is read once, at the chosen step, into its own column vector.
    VdsReadDynamic(df, i, step, v.data(), elementCount, 0, &status);
    Check(status, df);
    values.push_back(std::move(v));
  }

  std::string text = "element,x,y";
  for (int i : items) text += "," + CsvField(df.items[static_cast<std::size_t>(i - 1)].name);
  text += '\n';
  for (std::int64_t e = 0; e < elementCount; ++e) {
    const std::size_t ue = static_cast<std::size_t>(e);
    std::string row =
        std::to_string(e + 1) + "," + FormatDouble(cx[ue]) + "," + FormatDouble(cy[ue]);
    for (const std::vector<float>& v : values) AppendValue(row, v[ue], df.deleteValue);
    text += row;
    text += '\n';
  }
  return text;
}

int CmdDump(const Args& a, const std::string& command, std::ostream& out, std::ostream& err) {
  NeedPositional(a, 1, command, "one data file");
  OpenFile f(a.positional[0]);
  const std::vector<std::string> selectors = a.All("--item");
  const std::vector<int> items = SelectItems(f.df, selectors);
  const std::optional<std::string> step = a.Last("--step");
  // The file kind decides the layout: .vdsu gives one row per element for one step, and every
  // other kind gives one row per step.
  const std::string text = f.df.kind == VdsKind::kVdsu
                               ? DumpMesh(f.df, items, !selectors.empty(), step, err)
                               : DumpSeries(f.df, items, step);
  // Nothing reaches out until the whole text is built, so a failing read leaves standard output
  // empty.
  out << text;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// from-csv

struct ItemDefinition {
  std::string name;
  // These defaults hold only until ParseItemArgument sets both codes, from the table or from the
  // item type's default unit.
  std::int32_t itemType = kItemUndefined;
  std::int32_t unit = kUnitUndefined;
};

// "NAME:TYPECODE[:UNITCODE]"; the name may itself hold colons, the codes are the last fields.
ItemDefinition ParseItemArgument(const std::string& text) {
  const std::string where = "from-csv: --item " + Quoted(text);
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits at every colon, so "a:b:1:2" gives the parts a, b, 1 and 2.
  for (std::size_t c = text.find(':'); c != std::string::npos; c = text.find(':', start)) {
    parts.push_back(text.substr(start, c - start));
    start = c + 1;
  }
  parts.push_back(text.substr(start));
  if (parts.size() < 2) Fail(where + ": expected NAME:TYPECODE:UNITCODE");

  // With three or more parts, the last two are codes when both are integers.
  std::int64_t type = 0, unit = 0;
  // By default only the last part is a code and everything before it is the name.
  std::size_t nameParts = parts.size() - 1;
  bool haveUnit = false;
  // "depth:1:2" gives name depth, type 1 and unit 2. "a:b:1" fails this test, because b is not an
  // integer, and ends with name a:b and type 1.
  if (parts.size() >= 3 && ParseInt(parts[parts.size() - 2], type) &&
      ParseInt(parts.back(), unit)) {
    nameParts = parts.size() - 2;
    haveUnit = true;
  } else if (parts.size() >= 3 && ParseInt(parts[parts.size() - 2], type)) {
    Fail(where + ": the unit code " + Quoted(parts.back()) + " is not an integer");
  } else if (!ParseInt(parts.back(), type)) {
    Fail(where + ": the item type code " + Quoted(parts.back()) + " is not an integer");
  }
  ItemDefinition s;
  for (std::size_t i = 0; i < nameParts; ++i) s.name += (i ? ":" : "") + parts[i];
  // A name made only of blanks counts as empty. Blanks around a real name are kept in it.
  if (std::string(TrimBlanks(s.name)).empty()) Fail(where + ": the item name is empty");
  // size() counts bytes, so the limit of 80 applies to bytes, not to characters of a multi-byte
  // encoding.
  if (s.name.size() > 80) Fail(where + ": the item name is longer than 80 characters");

  // Codes outside the int32 range are not looked up and get the unknown-code message.
  const ItemTypeInfo* info =
      type >= INT32_MIN && type <= INT32_MAX ? FindItemType(static_cast<std::int32_t>(type))
                                             : nullptr;
  if (info == nullptr)
    Fail(where + ": unknown item type code " + std::to_string(type) +
         " (vdstool units lists them)");
  s.itemType = info->code;
  // Without a unit code, the item type's default unit is taken as it is, without the kind check
  // below.
  if (!haveUnit) {
    s.unit = info->defaultUnit;
    return s;
  }
  const UnitInfo* u =
      unit >= INT32_MIN && unit <= INT32_MAX ? FindUnit(static_cast<std::int32_t>(unit)) : nullptr;
  if (u == nullptr)
    Fail(where + ": unknown unit code " + std::to_string(unit) +
         " (vdstool units --units lists them)");
  if (!ItemTypeAcceptsUnit(info->code, u->code)) {
    // The unit kinds are looked up only for the message; a kind that is not found prints as
    // "unknown".
    const UnitKindInfo* want = FindUnitKind(info->unitKind);
    const UnitKindInfo* have = FindUnitKind(u->kind);
    Fail(where + ": unit " + std::to_string(u->code) + " (" + u->abbreviation + ") is a " +
         (have ? have->name : "unknown") + " unit, but item type " + std::to_string(info->code) +
         " (" + info->name + ") needs a " + (want ? want->name : "unknown") + " unit");
  }
  s.unit = u->code;
  return s;
}

// Result of ReadTable: row times relative to the file's start, with one float per item for every
// row.
struct Table {
  std::vector<double> times;               // seconds since the first row
  std::vector<std::vector<float>> values;  // [row][item]
  DateTime firstDate;                      // date of the first row
  bool firstWholeSecond = true;            // the first row falls on a whole second
};

// Reads the CSV table: column 1 the time (seconds since `start`, or dates), then one column per
// item. Comment (#) and blank lines are skipped; the first other line is a header when its
// first field is neither a number nor a date.
Table ReadTable(const std::string& path, const std::vector<ItemDefinition>& items,
                const std::optional<DateTime>& start) {
  std::string text = ReadTextFile(path);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // byte-order mark
  if (text.find('\0') != std::string::npos) Fail(path + ": not a text file (it holds NUL bytes)");

  const std::size_t columns = items.size() + 1;
  Table t;
  std::vector<double> raw;  // times as read: seconds, or seconds since the first date
  // The first data row fixes the time form, and every later row must use the same form.
  enum class TimeForm { kUnknown, kSeconds, kDates } form = TimeForm::kUnknown;
  DateTime firstDate;
  bool sawContent = false;
  ForEachCsvRow(text, path, [&](std::size_t, const std::string& where, const std::vector<std::string>& fields) {
    const bool firstContent = !sawContent;
    sawContent = true;
    double number = 0.0;
    // Only the first line that is not a comment can be a header, and only when its first field is
    // neither a number nor date-shaped. A first row such as "12a,..." is therefore taken as a
    // header.
    if (firstContent && !ParseNumber(fields[0], number) && !HasDateShape(fields[0])) {
      // The header's column count is checked even though its column names are not used.
      if (fields.size() != columns)
        Fail(where + ": the header has " + std::to_string(fields.size()) + " columns, but " +
             std::to_string(columns) + " are expected (the time and " +
             std::to_string(items.size()) + " --item)");
      return;
    }
    if (fields.size() != columns)
      Fail(where + ": " + std::to_string(fields.size()) + " fields, but " +
           std::to_string(columns) + " are expected (the time and " +
           std::to_string(items.size()) + " --item)");

    if (form == TimeForm::kUnknown) form = HasDateShape(fields[0]) ? TimeForm::kDates
                                                                   : TimeForm::kSeconds;
    double time = 0.0;
    if (form == TimeForm::kDates) {
      DateTime d;
      if (!HasDateShape(fields[0]))
        Fail(where + ": the time " + Quoted(fields[0]) +
             " is not a date \"YYYY-MM-DD hh:mm:ss\" like the first row's");
      if (!ParseDate(fields[0], d)) Fail(where + ": invalid date " + Quoted(fields[0]));
      // Date rows become seconds since the first row's date, so the first row is at 0.
      if (raw.empty()) firstDate = d;
      time = DiffSeconds(d, firstDate);
    } else {
      if (!ParseNumber(fields[0], time))
        Fail(where + ": the time " + Quoted(fields[0]) +
             " is not a number of seconds like the first row's");
    }
    // `!(time > previous)` also refuses equal times. In the seconds form, a date-shaped row has
    // already failed in the parse above.
    if (!raw.empty() && !(time > raw.back()))
      Fail(where + ": the time " + Quoted(fields[0]) +
           " does not come after the previous row's; times must strictly increase");
    raw.push_back(time);

    std::vector<float> row(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string& f = fields[i + 1];
      if (f.empty()) {
        // An empty field stores the layer's delete value, and that value is written to the file as
        // it is.
        row[i] = kVdsDeleteValue;
        continue;
      }
      double v = 0.0;
      if (!ParseNumber(f, v))
        Fail(where + ", column " + std::to_string(i + 2) + " (" + items[i].name + "): " +
             Quoted(f) + " is not a number");
      // Beyond this a value no longer rounds to the largest float.
      const double floatLimit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
      if (std::fabs(v) >= floatLimit)
        Fail(where + ", column " + std::to_string(i + 2) + " (" + items[i].name + "): " +
             Quoted(f) + " is outside the range of the file's 32-bit values");
      row[i] = static_cast<float>(v);
    }
    t.values.push_back(std::move(row));
  });
  // A file holding only comments, blank lines or a header gives no data rows.
  if (raw.empty()) Fail(path + ": no data rows");

  if (form == TimeForm::kSeconds) {
    if (!start) Fail("from-csv: --start is needed when the first column holds seconds");
    // The file starts on the whole second at or before the first row, so its start date is
    // exact; the first row's time keeps any fraction.
    const double whole = std::floor(raw.front());
    t.firstDate = AddSeconds(*start, whole);
    for (double r : raw) t.times.push_back(r - whole);
    t.firstWholeSecond = t.times.front() == 0.0;
  } else {
    // Dates carry whole seconds only, so firstWholeSecond keeps its default of true.
    t.firstDate = firstDate;
    t.times = raw;
  }
  // Only the two ends are checked. Every other row lies between them, because the times strictly
  // increase.
  if (!InDateRange(t.firstDate) || !InDateRange(AddSeconds(t.firstDate, t.times.back())))
    Fail(path + ": the times reach outside the years 1 .. 9999");
  return t;
}

// The common step when the times are equidistant (within rounding of the text), else 0.
double EquidistantStep(const std::vector<double>& times) {
  if (times.size() < 2) return 0.0;
  // The step is the mean spacing. Times 0, 10, 20 give 10. Times 0, 10, 25 give 12.5, and the loop
  // rejects them at i = 1, where 10 differs from the expected 12.5.
  const double step = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
  // The tolerance is relative to the larger of the last time and the step, plus an absolute 1e-9
  // for times near zero.
  const double tolerance = 1e-9 * std::max(std::fabs(times.back()), step) + 1e-9;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double expected = times.front() + step * static_cast<double>(i);
    if (std::fabs(times[i] - expected) > tolerance) return 0.0;
  }
  // ReadTable refuses equal times, so a true step is positive, and 0 can stand for "not
  // equidistant".
  return step;
}

std::string TempNameFor(const std::string& out) {
  const std::filesystem::path p(out);
  // A name without a folder part is placed in the current folder.
  const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : ".";
  const std::string leaf = p.filename().string();
  // The layer picks the file kind from the extension, so the temporary name keeps it.
  return (dir / ("." + leaf + ".tmp" + std::to_string(::getpid()) + "." +
                 VdsKindName(VdsKindFromName(out))))
      .string();
}

// Writes a data file under a temporary name beside `outName` with `write(df, tmp, context)`
// (which creates the file as `tmp`), closes it and renames it into place, so that a failure
// never leaves a half-written OUT; on any failure the temporary file is closed and removed.
template <class Write>
void WriteThroughTemporary(const std::string& outName, Write write) {
  const std::string tmp = TempNameFor(outName);
  const std::string context = "cannot write " + outName + ": ";
  // df is declared outside the try so the catch can close it, whatever step failed.
  DataFile df;
  try {
    write(df, tmp, context);
    int st = kVdsOk;
    // The layer is closed before the rename, so the file is complete under its temporary name when
    // it is moved into place.
    VdsClose(df, &st);
    Check(st, df, context);
    // On POSIX systems rename replaces an existing OUT in one step, so readers see either the old
    // file or the new one.
    if (std::rename(tmp.c_str(), outName.c_str()) != 0)
      Fail("cannot rename " + tmp + " to " + outName + ": " + std::strerror(errno));
  } catch (...) {
    int ignored = kVdsOk;
    // Closes whatever the layer has open. Its status is ignored so that the first error is the one
    // that is rethrown.
    VdsClose(df, &ignored);
    // The temporary file may not exist if `write` failed before creating it, so the result of
    // remove is ignored.
    std::remove(tmp.c_str());
    throw;
  }
}


// The output must be a writable file name: its folder exists and it is no folder itself.
void CheckOutputName(const std::string& outName) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(outName).parent_path();
  // An output name without a folder part goes to the current folder, which is not checked.
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
    Fail("from-csv: cannot write " + outName + ": the folder " + parent.string() +
         " does not exist");
  // An error from is_directory counts as "not a folder", so the name is accepted and any later
  // problem shows up when the file is written.
  if (std::filesystem::is_directory(outName, ec))
    Fail("from-csv: cannot write " + outName + ": it is a folder");
}

std::optional<DateTime> StartOption(const Args& a) {
  std::optional<DateTime> start;
  // The last --start counts. Without it the result is empty; only the seconds form of ReadTable
  // refuses that, and maps fall back to the axis default.
  if (const auto s = a.Last("--start")) {
    DateTime d;
    if (!ParseDate(*s, d))
      Fail("from-csv: --start " + Quoted(*s) +
           " is not a valid date \"YYYY-MM-DD hh:mm:ss\" (or \"YYYY-MM-DD\")");
    start = d;
  }
  return start;
}

std::vector<ItemDefinition> ItemOptions(const Args& a) {
  std::vector<ItemDefinition> items;
  // Items keep command-line order, which fixes the CSV column order and the item numbers in the
  // file.
  for (const std::string& s : a.All("--item")) items.push_back(ParseItemArgument(s));
  if (items.empty()) Fail("from-csv: give at least one --item NAME:TYPECODE:UNITCODE");
  return items;
}

int CmdFromCsvMesh(const Args& a, std::ostream& out, std::ostream& err);

int CmdFromCsv(const Args& a, std::ostream& out, std::ostream& err) {
  NeedPositional(a, 2, "from-csv", "an input CSV file and an output .vds0 or .vdsu file");
  const std::string& in = a.positional[0];
  const std::string& outName = a.positional[1];
  // --mesh is checked after the positional count, so both forms need exactly IN and OUT.
  if (a.Has("--mesh")) return CmdFromCsvMesh(a, out, err);
  if (VdsKindFromName(outName) == VdsKind::kVdsu)
    Fail("from-csv: a .vdsu output is a map on a mesh: give the mesh with --mesh MESH");
  if (VdsKindFromName(outName) != VdsKind::kVds0)
    Fail("from-csv: the output " + outName + " must have the extension .vds0 (or .vdsu with --mesh)");
  if (a.Has("--projection")) Fail("from-csv: --projection applies to maps on a mesh (--mesh)");
  // The output name and the options are checked before the table is read, so a wrong name fails
  // without reading any input.
  CheckOutputName(outName);

  const std::optional<DateTime> start = StartOption(a);
  const std::vector<ItemDefinition> items = ItemOptions(a);
  // The default title is the input's file name without its last extension, for example flow for
  // data/flow.csv.
  const std::string title = a.Last("--title").value_or(std::filesystem::path(in).stem().string());

  const Table t = ReadTable(in, items, start);
  double step = EquidistantStep(t.times);
  // An equidistant axis also needs the first row on a whole second. Row r is written at step * r,
  // which would move a first row at 0.5 s to 0; the non-equidistant axis keeps the fraction.
  bool equidistant = step > 0.0 && t.firstWholeSecond;
  // A single row has no spacing, and EquidistantStep returns 0 for it, so the one-step case is set
  // here.
  if (t.times.size() == 1 && t.firstWholeSecond) {
    equidistant = true;  // one step: any step length describes it
    step = 1.0;
  }
  const std::string startText = FormatDateTime(t.firstDate);

  // Every write happens inside the lambda. WriteThroughTemporary closes and renames on success and
  // removes the temporary file on any throw.
  WriteThroughTemporary(outName, [&](DataFile& df, const std::string& tmp, const std::string& context) {
    int st = kVdsOk;
    // The header is set up before the file is created; each item gets one value per step.
    VdsInitHeader(df, kVdsFileKindData, title, "vdstool", static_cast<int>(items.size()), &st);
    Check(st, df, context);
    if (equidistant)
      VdsSetTimeAxis(df, startText, step, "second", &st);
    else
      VdsSetNeqCalendarAxis(df, startText, &st);
    Check(st, df, context);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const int number = static_cast<int>(i + 1);
      VdsDefineItem(df, number, items[i].itemType, items[i].name, 1, kVdsInstantaneous, &st);
      Check(st, df, context);
      VdsSetItemUnit(df, number, items[i].unit, &st);
      Check(st, df, context);
    }
    df.printSummary = false;  // the tool reports on standard output itself
    VdsCreateFile(df, tmp, &st);
    Check(st, df, context);
    for (std::size_t r = 0; r < t.times.size(); ++r) {
      // Equidistant rows are written at exact multiples of the step rather than at their parsed
      // times, which differ from them only within EquidistantStep's tolerance.
      const double time = equidistant ? step * static_cast<double>(r) : t.times[r];
      for (std::size_t i = 0; i < items.size(); ++i) {
        // Writes one value per item for row r; the row index is passed as the step number.
        VdsWriteDynamic(df, static_cast<int>(i + 1), &t.values[r][i], 1, time,
                        static_cast<std::int32_t>(r), &st);
        Check(st, df, context);
      }
      // Closes row r once all of its items are written.
      VdsEndTimeStep(df, &st);
      Check(st, df, context);
    }
  });
  // This is printed only after the rename, so the message always follows a complete OUT.
  out << "wrote " << outName << ": " << items.size() << (items.size() == 1 ? " item, " : " items, ")
      << t.times.size() << (t.times.size() == 1 ? " time step" : " time steps") << ", "
      << (equidistant ? "equidistant calendar axis, step " + FormatDouble(step) + " s"
                      : std::string("non-equidistant calendar axis"))
      << ", start " << startText << "\n";
  return 0;
}

// ---------------------------------------------------------------------------------------------
// from-csv --mesh: a one-step map on the elements of a mesh

// Reads a mesh file and completes it as the engine's set-up does (projection, degrees to radians,
// safety checks, orientation, cartography, geometry), so centroids and the written statics are
// those of a run on the same mesh.
MeshData LoadMesh(const std::string& path, const std::string& projection, bool projectionGiven,
                  std::ostream& err) {
  std::error_code ec;
  // The path is checked before the reader runs, so a missing file or a folder gets a message
  // naming the mesh.
  if (!std::filesystem::exists(path, ec)) Fail("from-csv: cannot open the mesh " + path + ": no such file");
  if (std::filesystem::is_directory(path, ec)) Fail("from-csv: cannot open the mesh " + path + ": it is a folder");
  MeshData mesh;
  std::vector<std::string> warnings;
  try {
    MeshReadReport report;
    // Reader warnings are gathered with those from the later set-up and are printed only once the
    // whole set-up has succeeded.
    ReadMeshFile(mesh, path, MeshReadOptions{}, report);
    warnings = report.warnings;
    // A projection named in the mesh file wins. --projection only fills in a mesh that names none,
    // and a differing one is reported as unused.
    if (mesh.projection.empty()) {
      mesh.projection = projection;
    } else if (projectionGiven && mesh.projection != projection) {
      warnings.push_back("the mesh " + path + " names its projection " + Quoted(mesh.projection) +
                         "; --projection " + Quoted(projection) + " is not used");
    }
    // Long/lat node coordinates are turned into radians here. InterpolateToCentroids scales the
    // centroids back into degrees.
    if (mesh.IsLongLat()) {
      // Node arrays are 1-based, running from 1 to numNodes.
      for (std::int32_t n = 1; n <= mesh.nodes.numNodes; ++n) {
        mesh.nodes.x[n] *= kDegreesToRadians;
        mesh.nodes.y[n] *= kDegreesToRadians;
      }
    }
    CheckMeshSafety(mesh);
    OrientElements(mesh);
    // Cartography is built from the final projection text, after any --projection fill-in, and the
    // mesh origin is taken from it.
    mesh.cartography = std::make_shared<Cartography>(mesh.projection);
    mesh.origin[0] = mesh.cartography->OriginX();
    mesh.origin[1] = mesh.cartography->OriginY();
    SetupMeshGeometry(mesh, warnings);
  } catch (const MeshError& e) {
    Fail("from-csv: mesh " + path + ": " + e.what());
  }
  // The dimension is checked only after the full set-up, so a mesh of another dimension still goes
  // through the reader and the checks before it is refused.
  if (mesh.dimension != 2)
    Fail("from-csv: mesh " + path + ": maps are made on 2-D meshes (this one has dimension " +
         std::to_string(mesh.dimension) + ")");
  for (const std::string& w : warnings) err << "vdstool: warning: " << w << "\n";
  return mesh;
}

struct MapTable {
  bool scattered = false;                  // x,y points, else one row per element
  std::vector<double> x, y;                // scattered: the points
  std::vector<std::vector<double>> values; // [item][element - 1] or [item][point]
};

// A value of an item column: a finite number within the range of the file's floats; empty
// fields are delete values where `emptyAllowed`.
double ItemValue(const std::string& field, const std::string& where, std::size_t column,
                 const ItemDefinition& item, bool emptyAllowed) {
  const std::string at = where + ", column " + std::to_string(column) + " (" + item.name + "): ";
  // Scattered points pass emptyAllowed as false, because a missing value cannot be interpolated.
  // Rows given per element pass true.
  if (field.empty()) {
    if (emptyAllowed) return kVdsDeleteValue;
    Fail(at + "empty field (every point needs a value of every item)");
  }
  double v = 0.0;
  if (!ParseNumber(field, v)) Fail(at + Quoted(field) + " is not a number");
  // The limit is halfway between the largest float and 2^128. A double at or beyond it would round
  // to infinity when cast to float.
  const double floatLimit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  if (std::fabs(v) >= floatLimit) Fail(at + Quoted(field) + " is outside the range of the file's 32-bit values");
  return v;
}

// Reads the table of a map: a header "element,<item>..." or "x,y,<item>..." whose item columns
// are named as the --item options, in their order, then the rows.
MapTable ReadMapTable(const std::string& path, const std::vector<ItemDefinition>& items,
                      std::int32_t numElements) {
  std::string text = ReadTextFile(path);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // byte-order mark
  if (text.find('\0') != std::string::npos) Fail(path + ": not a text file (it holds NUL bytes)");

  MapTable t;
  // There is one value list per --item, in option order, whichever form the table has.
  t.values.assign(items.size(), {});
  std::vector<std::size_t> lineOfElement;  // element form: the line that gave each element
  std::size_t keys = 0, columns = 0;       // leading key columns (1 or 2) and all columns
  bool haveHeader = false;
  std::size_t rows = 0;
  ForEachCsvRow(text, path, [&](std::size_t lineNo, const std::string& where, const std::vector<std::string>& fields) {

    // The first line that is not blank or a comment is always the header. This form has no
    // headerless variant.
    if (!haveHeader) {
      haveHeader = true;
      // The key names must match exactly and in lowercase, so "Element" or "X,Y" fails.
      if (fields[0] == "element") {
        keys = 1;
      } else if (fields.size() >= 2 && fields[0] == "x" && fields[1] == "y") {
        keys = 2;
        t.scattered = true;
      } else {
        Fail(where + ": the header must start with \"element\" (one row per element) or \"x,y\" "
                     "(scattered points), not " + Quoted(fields[0]));
      }
      columns = keys + items.size();
      if (fields.size() != columns)
        Fail(where + ": the header has " + std::to_string(fields.size()) + " columns, but " +
             std::to_string(columns) + " are expected (" + (keys == 1 ? "element" : "x,y") + " and " +
             std::to_string(items.size()) + " --item)");
      // Item columns are matched by exact name and in order, after SplitCsv has unquoted them.
      for (std::size_t i = 0; i < items.size(); ++i)
        if (fields[keys + i] != items[i].name)
          Fail(where + ": column " + std::to_string(keys + i + 1) + " is named " + Quoted(fields[keys + i]) +
               ", but --item " + std::to_string(i + 1) + " is " + Quoted(items[i].name) +
               " (the item columns follow the --item options in order, named alike)");
      if (!t.scattered) {
        // Entry 0 is unused, so element e maps to entry e. A line number of 0 means "not given
        // yet", since real line numbers start at 1.
        lineOfElement.assign(static_cast<std::size_t>(numElements) + 1, 0);
        // Values start at 0.0, but the check after the loop makes sure every element is given.
        for (auto& v : t.values) v.assign(static_cast<std::size_t>(numElements), 0.0);
      }
      return;
    }
    if (fields.size() != columns)
      Fail(where + ": " + std::to_string(fields.size()) + " fields, but " + std::to_string(columns) +
           " are expected (" + (keys == 1 ? "element" : "x,y") + " and " + std::to_string(items.size()) +
           " --item)");
    ++rows;
    if (t.scattered) {
      double x = 0.0, y = 0.0;
      if (!ParseNumber(fields[0], x)) Fail(where + ", column 1 (x): " + Quoted(fields[0]) + " is not a number");
      if (!ParseNumber(fields[1], y)) Fail(where + ", column 2 (y): " + Quoted(fields[1]) + " is not a number");
      t.x.push_back(x);
      t.y.push_back(y);
      for (std::size_t i = 0; i < items.size(); ++i)
        t.values[i].push_back(ItemValue(fields[keys + i], where, keys + i + 1, items[i], false));
    } else {
      std::int64_t e = 0;
      // Text such as "3.0" is not an element number, because ParseInt stops at the dot.
      if (!ParseInt(fields[0], e))
        Fail(where + ", column 1 (element): " + Quoted(fields[0]) + " is not an element number");
      if (e < 1 || e > numElements)
        Fail(where + ": element " + std::to_string(e) + " is outside the mesh's elements 1 .. " +
             std::to_string(numElements));
      if (lineOfElement[e] != 0)
        Fail(where + ": element " + std::to_string(e) + " was given already on line " +
             std::to_string(lineOfElement[e]));
      lineOfElement[e] = lineNo;
      for (std::size_t i = 0; i < items.size(); ++i)
        t.values[i][e - 1] = ItemValue(fields[keys + i], where, keys + i + 1, items[i], true);
    }
  });
  if (!haveHeader) Fail(path + ": no header and no data rows");
  // A header without rows fails here, which also means InterpolateToCentroids always has at least
  // one point.
  if (rows == 0) Fail(path + ": no data rows");
  if (!t.scattered) {
    std::int32_t missing = 0, first = 0;
    for (std::int32_t e = 1; e <= numElements; ++e)
      if (lineOfElement[e] == 0 && missing++ == 0) first = e;
    if (missing > 0)
      Fail(path + ": element " + std::to_string(first) + (missing > 1 ? " and " + std::to_string(missing - 1) + " more are" : " is") +
           " missing (every element 1 .. " + std::to_string(numElements) + " must be given once)");
  }
  return t;
}

// Inverse-distance weighting (power 2) of the nearest kMapNeighbours points at every element
// centroid; a centroid within `coincide` of a point takes that point's value.
constexpr int kMapNeighbours = 8;

std::vector<std::vector<double>> InterpolateToCentroids(const MapTable& t, const MeshData& mesh) {
  const ElementTable& el = mesh.elements;
  const NodeTable& nd = mesh.nodes;
  // The table's coordinates are the mesh file's: degrees on "LONG/LAT" meshes.
  const double scale = mesh.IsLongLat() ? kRadiansToDegrees : 1.0;
  // The extent comes from the bounding box of nodes 1 to numNodes. It is scaled below into the
  // table's units.
  double xmin = nd.x[1], xmax = nd.x[1], ymin = nd.y[1], ymax = nd.y[1];
  for (std::int32_t n = 2; n <= nd.numNodes; ++n) {
    xmin = std::min(xmin, nd.x[n]);
    xmax = std::max(xmax, nd.x[n]);
    ymin = std::min(ymin, nd.y[n]);
    ymax = std::max(ymax, nd.y[n]);
  }
  const double extent = std::max(xmax - xmin, ymax - ymin) * scale;
  // The tolerance grows with the mesh. A mesh 100 km across in metres gives 1e-4 m.
  const double coincide = 1e-9 * extent;

  PointSearch2D search;
  // The search index is built once, over the table's points in the table's own coordinates.
  BuildPointSearch2D(search, static_cast<std::int64_t>(t.x.size()), t.x.data(), t.y.data());
  std::vector<std::vector<double>> out(t.values.size(), std::vector<double>(static_cast<std::size_t>(el.numElements)));
  std::int64_t index[kMapNeighbours];
  double dist2[kMapNeighbours];
  for (std::int32_t e = 1; e <= el.numElements; ++e) {
    // Centroids are scaled back into the table's units before the search. r is taken as the number
    // of valid entries in index and dist2.
    const int r = FindNearestPoints2D(search, el.xc[e] * scale, el.yc[e] * scale, kMapNeighbours, index, dist2);
    // The `== 0.0` test covers a mesh of zero extent, where coincide is also zero.
    if (dist2[0] < coincide * coincide || dist2[0] == 0.0) {
      for (std::size_t i = 0; i < t.values.size(); ++i) out[i][e - 1] = t.values[i][index[0]];
      continue;
    }
    double weights[kMapNeighbours], sum = 0.0;
    for (int j = 0; j < r; ++j) {
      // Relative to the nearest distance, so far-away points cannot underflow the weights.
      weights[j] = dist2[0] / dist2[j];
      sum += weights[j];
    }
    for (std::size_t i = 0; i < t.values.size(); ++i) {
      double v = 0.0;
      for (int j = 0; j < r; ++j) v += weights[j] * t.values[i][index[j]];
      // The nearest weight is 1, so sum is at least 1 and never zero.
      out[i][e - 1] = v / sum;
    }
  }
  return out;
}

int CmdFromCsvMesh(const Args& a, std::ostream& out, std::ostream& err) {
  // CmdFromCsv calls this after its positional count check, so positional holds exactly IN and
  // OUT.
  const std::string& in = a.positional[0];
  const std::string& outName = a.positional[1];
  if (VdsKindFromName(outName) != VdsKind::kVdsu)
    Fail("from-csv: with --mesh the output " + outName + " must have the extension .vdsu");
  CheckOutputName(outName);
  const std::optional<DateTime> start = StartOption(a);
  const std::vector<ItemDefinition> items = ItemOptions(a);
  const std::string title = a.Last("--title").value_or(std::filesystem::path(in).stem().string());
  // CmdFromCsv has already found --mesh, so Last returns a value here.
  const std::string meshName = *a.Last("--mesh");
  const auto projectionOption = a.Last("--projection");
  if (projectionOption && std::string(TrimBlanks(*projectionOption)).empty())
    Fail("from-csv: --projection is empty");

  // NON-UTM is used for a mesh file that names no projection when --projection is absent.
  const MeshData mesh = LoadMesh(meshName, projectionOption.value_or("NON-UTM"), projectionOption.has_value(), err);
  const std::int32_t ne = mesh.elements.numElements;
  const MapTable t = ReadMapTable(in, items, ne);
  // Values given per element are used as read. Scattered points are interpolated to each element
  // centroid.
  const std::vector<std::vector<double>> values = t.scattered ? InterpolateToCentroids(t, mesh) : t.values;
  // Without --start, the start text is the one a default VdsTimeAxis holds.
  const std::string startText = start ? FormatDateTime(*start) : VdsTimeAxis{}.start;

  WriteThroughTemporary(outName, [&](DataFile& df, const std::string& tmp, const std::string& context) {
    int st = kVdsOk;
    VdsInitHeader(df, kVdsFileKindData, title, "vdstool", static_cast<int>(items.size()), &st);
    Check(st, df, context);
    // The mesh header is set before the items are defined, and each item holds ne values.
    VdsSetMeshHeader(df, mesh, &st);
    Check(st, df, context);
    // The map has one step, at time 0, on an equidistant axis with a 1 s step length.
    VdsSetTimeAxis(df, startText, 1.0, "second", &st);
    Check(st, df, context);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const int number = static_cast<int>(i + 1);
      VdsDefineItem(df, number, items[i].itemType, items[i].name, ne, kVdsInstantaneous, &st);
      Check(st, df, context);
      VdsSetItemUnit(df, number, items[i].unit, &st);
      Check(st, df, context);
    }
    df.printSummary = false;
    VdsCreateFile(df, tmp, &st);
    Check(st, df, context);
    // The mesh statics are written right after creation, before the single step's dynamic values.
    VdsWriteMeshStatics(df, mesh, &st);
    Check(st, df, context);
    std::vector<float> row(static_cast<std::size_t>(ne));
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Values are narrowed to float. ItemValue kept the inputs within float range, and a weighted
      // mean lies between its inputs.
      for (std::int32_t e = 0; e < ne; ++e) row[e] = static_cast<float>(values[i][e]);
      VdsWriteDynamic(df, static_cast<int>(i + 1), row.data(), ne, 0.0, 0, &st);
      Check(st, df, context);
    }
    VdsEndTimeStep(df, &st);
    Check(st, df, context);
  });
  out << "wrote " << outName << ": " << items.size() << (items.size() == 1 ? " item" : " items") << " on "
      << ne << (ne == 1 ? " element" : " elements") << " of " << meshName << ", "
      << (t.scattered ? "interpolated from " + std::to_string(t.x.size()) + " points"
                      : std::string("one row per element"))
      << ", time " << startText << "\n";
  return 0;
}

// ---------------------------------------------------------------------------------------------
// vtk

// XML text of an attribute value or a name.
std::string XmlEscaped(std::string_view text) {
  // Apostrophes are left as they are, because every attribute written here is in double quotes.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A VTK data array of float values, delete values as NaN (VTK's missing value).
void AppendVtkArray(std::string& xml, const std::string& name, const std::vector<float>& values, float deleteValue) {
  xml += "        <DataArray type=\"Float32\" Name=\"" + XmlEscaped(name) + "\" format=\"ascii\">\n";
  std::size_t column = 0;
  // Ten values are written per line; a final partial line is closed after the loop.
  for (const float v : values) {
    xml += column == 0 ? "          " : " ";
    // Delete values and non-finite values both become nan.
    xml += v == deleteValue || !std::isfinite(v) ? std::string("nan") : FormatFloat(v);
    if (++column == 10) {
      xml += '\n';
      column = 0;
    }
  }
  if (column != 0) xml += '\n';
  xml += "        </DataArray>\n";
}

// Writes `text` as `path` through a temporary file beside it and one rename.
void WriteTextFile(const std::string& path, const std::string& text) {
  const std::filesystem::path p(path);
  // The temporary file is hidden beside the target and carries the process id, for example
  // .mesh_0.vtu.tmp1234.
  const std::string tmp = (p.parent_path() / ("." + p.filename().string() + ".tmp" + std::to_string(::getpid()))).string();
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) Fail("cannot create " + tmp + ": " + std::strerror(errno));
  // Success is decided by fwrite's count; errno is saved before fclose can change it.
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int e = errno;
  if (std::fclose(f) != 0 || !written) {
    std::remove(tmp.c_str());
    // A failed fclose reports its own errno, and a short write reports the one saved after fwrite.
    Fail("cannot write " + path + ": " + std::strerror(written ? errno : e));
  }
  // The temporary file is removed if the rename fails, so no stray file stays behind.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int r = errno;
    std::remove(tmp.c_str());
    Fail("cannot rename " + tmp + " to " + path + ": " + std::strerror(r));
  }
}

// One .vtu per time step (the 2-D mesh: triangles and quadrilaterals with the bed level as
// point data, items on elements as cell data, items on nodes as point data) and the .pvd
// collection of the steps with their times.
int CmdVtk(const Args& a, std::ostream& out) {
  NeedPositional(a, 2, "vtk", "a flexible-mesh file and an output folder");
  const std::string& in = a.positional[0];
  const std::string& folder = a.positional[1];
  // The extension is checked before the file is opened, so other kinds of data file get a message
  // specific to vtk.
  if (VdsKindFromName(in) != VdsKind::kVdsu) Fail("vtk: " + in + " is not a flexible-mesh file (.vdsu)");
  OpenFile f(in);
  DataFile& df = f.df;
  std::int32_t dimension = 2;
  int status = kVdsOk;
  // The third custom integer is read as the dimension. When the layer cannot give it, the
  // dimension stays 2 and the mesh is written.
  VdsGetCustomBlockInt(df, 3, dimension, &status);
  if (status == kVdsOk && dimension != 2) Fail("vtk: " + in + " holds a " + std::to_string(dimension) + "-D mesh; only 2-D meshes are written");
  // The bed level, static 4, is read as well, because it becomes point data in every step.
  const MeshStatics mesh = ReadMeshStatics(df, true);
  const std::vector<double>&x = mesh.x, &y = mesh.y;
  const std::vector<float>& z = mesh.z;
  const std::vector<std::int32_t>&perElement = mesh.perElement, &nodes = mesh.nodes;
  const std::int64_t nodeCount = static_cast<std::int64_t>(x.size());
  const std::int64_t elementCount = static_cast<std::int64_t>(perElement.size());
  std::int64_t total = 0;
  for (std::int64_t e = 0; e < elementCount; ++e) {
    const std::int32_t k = perElement[static_cast<std::size_t>(e)];
    // Only 3- and 4-node elements have VTK cell types below; any other element stops the command.
    if (k != 3 && k != 4)
      Fail(in + ": element " + std::to_string(e + 1) + " has " + std::to_string(k) + " nodes; only triangles and quadrilaterals are written");
    total += k;
  }
  if (total != static_cast<std::int64_t>(nodes.size())) Fail(in + ": the element node lists do not match the node counts");
  // Node numbers are all checked here, so the connectivity loop below can index without checks.
  for (const std::int32_t n : nodes)
    if (n < 1 || n > nodeCount) Fail(in + ": an element refers to node " + std::to_string(n) + " of " + std::to_string(nodeCount));

  const std::vector<std::string> selectors = a.All("--item");
  std::vector<int> items;
  for (const int i : SelectItems(df, selectors)) {
    const std::int64_t n = df.items[static_cast<std::size_t>(i - 1)].elements;
    // An item with neither count is skipped silently when all items were chosen, and refused when
    // it was named.
    if (n == elementCount || n == nodeCount) items.push_back(i);
    else if (!selectors.empty())
      Fail(in + ": item " + std::to_string(i) + " holds " + std::to_string(n) + " values per step, neither one per element nor one per node");
  }
  std::int64_t first = 0, last = df.time.count - 1;
  if (const auto step = a.Last("--step")) first = last = ResolveStep(df, *step);

  // The geometry, the same in every step.
  std::string points = "      <Points>\n        <DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n";
  for (std::int64_t n = 0; n < nodeCount; ++n)
    points += "          " + FormatDouble(x[static_cast<std::size_t>(n)]) + " " + FormatDouble(y[static_cast<std::size_t>(n)]) + " 0\n";
  points += "        </DataArray>\n      </Points>\n";
  std::string cells = "      <Cells>\n        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n";
  std::size_t at = 0;
  for (std::int64_t e = 0; e < elementCount; ++e) {
    cells += "         ";
    // VTK connectivity is 0-based, so each 1-based node number is lowered by one.
    for (std::int32_t j = 0; j < perElement[static_cast<std::size_t>(e)]; ++j) cells += " " + std::to_string(nodes[at++] - 1);
    cells += '\n';
  }
  cells += "        </DataArray>\n        <DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">\n";
  std::int64_t offset = 0;
  for (std::int64_t e = 0; e < elementCount; ++e) {
    // Offsets are the running end of each cell's node list, so a triangle followed by a
    // quadrilateral gives 3 and 7.
    offset += perElement[static_cast<std::size_t>(e)];
    cells += "          " + std::to_string(offset) + "\n";
  }
  cells += "        </DataArray>\n        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n";
  for (std::int64_t e = 0; e < elementCount; ++e)
    cells += perElement[static_cast<std::size_t>(e)] == 3 ? "          5\n" : "          9\n";  // VTK_TRIANGLE, VTK_QUAD
  cells += "        </DataArray>\n      </Cells>\n";

  std::error_code ec;
  // Only the result counts: whatever create_directories reports, the command fails only if no
  // folder exists afterwards.
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) Fail("vtk: cannot make the folder " + folder);
  const std::string stem = std::filesystem::path(in).stem().string();
  // The padding width fits the file's last step number. With 120 steps it is 3 digits, so step 7
  // is NAME_007.vtu, with or without --step.
  const int digits = static_cast<int>(std::to_string(std::max<std::int64_t>(df.time.count - 1, 0)).size());
  std::string pvd = "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"1.0\" byte_order=\"LittleEndian\">\n  <Collection>\n";
  std::vector<float> values;
  for (std::int64_t k = first; k <= last; ++k) {
    std::string number = std::to_string(k);
    number.insert(0, static_cast<std::size_t>(std::max(0, digits - static_cast<int>(number.size()))), '0');
    const std::string leaf = stem + "_" + number + ".vtu";
    const double time = VdsStepTime(df, k);
    std::string pointData = "      <PointData>\n", cellData = "      <CellData>\n";
    // The bed level is the first point array in every step.
    AppendVtkArray(pointData, "Bed level", z, df.deleteValue);
    for (const int i : items) {
      const VdsItem& item = df.items[static_cast<std::size_t>(i - 1)];
      values.assign(static_cast<std::size_t>(item.elements), 0.0f);
      VdsReadDynamic(df, i, k, values.data(), item.elements, 0, &status);
      Check(status, df);
      // An item with as many values as elements goes to cell data, and otherwise it has one value
      // per node. When the node and element counts are equal, such items go to cell data.
      AppendVtkArray(item.elements == elementCount ? cellData : pointData, item.name, values, df.deleteValue);
    }
    pointData += "      </PointData>\n";
    cellData += "      </CellData>\n";
    std::string vtu = "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n  <UnstructuredGrid>\n";
    vtu += "    <FieldData>\n      <DataArray type=\"Float64\" Name=\"TimeValue\" NumberOfTuples=\"1\" format=\"ascii\">" + FormatDouble(time) + "</DataArray>\n    </FieldData>\n";
    vtu += "    <Piece NumberOfPoints=\"" + std::to_string(nodeCount) + "\" NumberOfCells=\"" + std::to_string(elementCount) + "\">\n";
    vtu += pointData + cellData + points + cells + "    </Piece>\n  </UnstructuredGrid>\n</VTKFile>\n";
    // Each .vtu is written complete, through a temporary file, before the next step is read.
    WriteTextFile((std::filesystem::path(folder) / leaf).string(), vtu);
    // The .pvd refers to each .vtu by its leaf name, relative to the folder both files are in.
    pvd += "    <DataSet timestep=\"" + FormatDouble(time) + "\" part=\"0\" file=\"" + XmlEscaped(leaf) + "\"/>\n";
  }
  pvd += "  </Collection>\n</VTKFile>\n";
  const std::string pvdName = (std::filesystem::path(folder) / (stem + ".pvd")).string();
  // The .pvd is written last, once all of its .vtu files exist.
  WriteTextFile(pvdName, pvd);
  const std::int64_t steps = last - first + 1;
  out << "wrote " << pvdName << ": " << steps << (steps == 1 ? " step" : " steps") << " of " << elementCount
      << (elementCount == 1 ? " element" : " elements") << ", " << items.size() << (items.size() == 1 ? " item" : " items") << "\n";
  return 0;
}

// ---------------------------------------------------------------------------------------------
// units

// Process files of a run over several processes merged into one file.
int CmdMerge(const Args& a, std::ostream& out) {
  if (a.positional.empty()) Fail("merge: expected the merged file and, optionally, the process files (see vdstool merge --help)");
  const std::string& target = a.positional[0];
  std::vector<std::string> parts(a.positional.begin() + 1, a.positional.end());
  if (parts.empty()) {
    // The target's "_p<id>" files in process order (a process without elements of an area
    // writes none, so the numbers may have gaps).
    const std::filesystem::path path(target);
    // For out.vdsu, the search looks for out_p<digits>.vdsu in the same folder.
    const std::string stem = path.stem().string() + "_p", ext = path.extension().string();
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      // The name must be longer than the prefix plus the extension, so at least one character lies
      // between them.
      if (name.size() <= stem.size() + ext.size() || name.compare(0, stem.size(), stem) != 0 ||
          name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        continue;
      const std::string digits = name.substr(stem.size(), name.size() - stem.size() - ext.size());
      // At most nine digits keep stol and the int cast within range.
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      // The part file is named through ProcessFileName from the parsed number, not taken from the
      // folder entry.
      found.emplace_back(std::stol(digits), ProcessFileName(target, static_cast<int>(std::stol(digits))));
    }
    // Sorting by number puts _p2 before _p10, which sorting by name would not.
    std::sort(found.begin(), found.end());
    for (const auto& f : found) parts.push_back(f.second);
    if (parts.empty()) Fail("merge: no file " + ProcessFileName(target, 0));
  }
  // Merging into one of the input files is refused before anything is written.
  for (const std::string& part : parts)
    if (part == target) Fail("merge: " + target + " is one of the files to merge");
  // An empty error string means success; any other text becomes the message.
  const std::string error = MergeOutputFiles(parts, target);
  if (!error.empty()) Fail(error);
  out << "merged " << parts.size() << " files into " << target << "\n";
  return 0;
}

int CmdUnits(const Args& a, std::ostream& out) {
  NeedPositional(a, 0, "units", "no file");
  const bool units = a.Has("--units"), kinds = a.Has("--kinds");
  // Without either flag the item-type table is written.
  if (units && kinds) Fail("units: give --units or --kinds, not both");
  std::string text;
  if (units) {
    text = "unit,name,abbreviation,kind,factor,offset,udunits\n";
    // Units are listed in the order AllUnits gives them, one row per unit.
    for (const UnitInfo& u : AllUnits())
      text += std::to_string(u.code) + "," + CsvField(u.name) + "," + CsvField(u.abbreviation) +
              "," + std::to_string(u.kind) + "," + FormatDouble(u.factor) + "," +
              FormatDouble(u.offset) + "," + CsvField(u.udunits ? u.udunits : "") + "\n";
  } else if (kinds) {
    text = "kind,name,base_unit\n";
    for (const UnitKindInfo& k : AllUnitKinds())
      text += std::to_string(k.kind) + "," + CsvField(k.name) + "," + std::to_string(k.baseUnit) +
              "\n";
  } else {
    text = "item_type,name,unit_kind,default_unit,default_unit_name\n";
    for (const ItemTypeInfo& t : AllItemTypes()) {
      const UnitInfo* u = FindUnit(t.defaultUnit);
      text += std::to_string(t.code) + "," + CsvField(t.name) + "," + std::to_string(t.unitKind) +
              "," + std::to_string(t.defaultUnit) + "," + CsvField(u ? u->name : "") + "\n";
    }
  }
  out << text;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Commands and help

const char* const kUsage =
    "usage: vdstool COMMAND [ARGUMENTS]\n"
    "\n"
    "Inspect, dump and make data files (.vds0, .vds1, .vds2, .vds3, .vdsu).\n"
    "\n"
    "commands:\n"
    "  info      header, axes and items of a data file, with their value ranges\n"
    "  dump      items of a data file as CSV on standard output\n"
    "  to-csv    the same as dump\n"
    "  from-csv  make a point series (.vds0) or a map on a mesh (.vdsu) from a CSV table\n"
"  units     the item-type and unit tables as CSV\n"
    "  vtk       a mesh result (.vdsu) as a VTK unstructured-grid series (.vtu + .pvd)\n"
    "  merge     merge the per-process (_p<id>) result files of a run into one file\n"
    "  help      this text; vdstool help COMMAND describes one command\n"
    "\n"
    "vdstool COMMAND --help describes a command too. Exit code 0 on success, 1 on any error.\n";

const char* const kInfoHelp =
    "usage: vdstool info FILE\n"
    "\n"
    "Prints the header of a data file: kind, title, creator, data type, file kind, delete\n"
    "value, projection, the time axis (kind, start, step, number of steps, first and last\n"
    "step), the spatial axis (.vds1/2/3) or mesh size (.vdsu; layered meshes also their\n"
    "layers, sigma layers and kind), the custom block values, the static items (number,\n"
    "name, type, elements, minimum, maximum) and the dynamic items\n"
    "(number, name, item type, unit, elements, value type, minimum, maximum). Minimum and\n"
    "maximum are computed by reading every value of every step; delete values, NaN and\n"
    "infinities are left out (\"no values\" when nothing remains).\n";

const char* const kDumpHelp =
    "usage: vdstool dump FILE [--item NAME|NUMBER]... [--step K]\n"
    "       (to-csv is the same command)\n"
    "\n"
    "Writes items of a data file as CSV on standard output.\n"
    "\n"
    "  --item NAME|NUMBER  an item to write; repeat for more, in the order wanted; all\n"
    "                      items when none is given. Digits only: the item number (1-based);\n"
    "                      anything else: the exact item name.\n"
    "  --step K            one time step, 0-based; negative counts from the end (-1: last).\n"
    "\n"
    ".vds0/.vds1/.vds2/.vds3: header time_s,date,<item>...; one row per time step (all steps\n"
    "unless --step). time_s is the step's time in seconds since the file's start, date is\n"
    "\"YYYY-MM-DD hh:mm:ss\" (empty on a time axis without calendar). An item with several\n"
    "values per step gets one column per value, <item>[i] with i 0-based and x varying\n"
    "fastest: i = ix + nx * (iy + ny * iz).\n"
    ".vdsu: header element,x,y,<item>...; one row per element (1-based number) with the\n"
    "centroid of its nodes and the values of one step (the last unless --step). Items that do\n"
    "not hold one value per element are left out with a warning.\n"
    "\n"
    "Delete values are empty fields. Values are written with the shortest text that reads\n"
    "back as the same float, times and coordinates as the same double.\n";

const char* const kFromCsvHelp =
    "usage: vdstool from-csv IN.csv OUT.vds0 --item NAME:TYPECODE[:UNITCODE]...\n"
    "                        [--start \"YYYY-MM-DD hh:mm:ss\"] [--title TEXT]\n"
    "       vdstool from-csv IN.csv OUT.vdsu --mesh MESH --item NAME:TYPECODE[:UNITCODE]...\n"
    "                        [--projection TEXT] [--start DATE] [--title TEXT]\n"
    "\n"
    "Makes a point series (.vds0) or a one-step map on the elements of a mesh (.vdsu) from a\n"
    "CSV table.\n"
    "\n"
    "  --item NAME:TYPECODE[:UNITCODE]  an item: its name, item type code and unit code (the\n"
    "                      item type's default unit when left out). The unit must be of the\n"
    "                      item type's unit kind; vdstool units lists the codes.\n"
    "  --start DATE        .vds0: date of time 0 when column 1 holds seconds (needed then).\n"
    "                      .vdsu: date of the map's one time step (default 2000-01-01 00:00:00).\n"
    "  --title TEXT        file title (default: the input name without extension).\n"
    "  --mesh MESH         the mesh of the map: any mesh file the engine reads, by extension.\n"
    "  --projection TEXT   projection of a mesh file that names none (default NON-UTM).\n"
    "\n"
    "Point series: column 1 is the time, then one column per --item, in the order given.\n"
    "Column 1 holds either seconds since --start or dates \"YYYY-MM-DD hh:mm:ss\" (the first\n"
    "data row decides for the file). Times must strictly increase. Lines starting with # and\n"
    "blank lines are skipped; the first other line is a header when its first field is\n"
    "neither a number nor a date. An empty field is a delete value. The file starts at the\n"
    "first row; equidistant times give an equidistant calendar axis, others a non-equidistant\n"
    "one.\n"
    "\n"
    "Maps (--mesh): the first line that is not blank or a # comment is the header, either\n"
    "  element,<item>...  one row per element: its number 1 .. N, then the item values; every\n"
    "                     element exactly once. An empty field is a delete value.\n"
    "  x,y,<item>...      scattered points in the mesh's coordinates (degrees on LONG/LAT\n"
    "                     meshes), every field given. Each element centroid gets the inverse-\n"
    "                     distance weighted mean (power 2) of the 8 nearest points (all of them\n"
    "                     when fewer); a centroid within 1e-9 times the mesh extent of a point\n"
    "                     takes that point's value.\n"
    "The item columns follow the --item options in order and carry their names exactly.\n"
    "\n"
    "OUT appears only when it is complete.\n";

const char* const kUnitsHelp =
    "usage: vdstool units [--units | --kinds]\n"
    "\n"
    "Writes the code tables as CSV on standard output:\n"
    "  (default)  item types: item_type,name,unit_kind,default_unit,default_unit_name\n"
    "  --units    units: unit,name,abbreviation,kind,factor,offset,udunits\n"
    "             (value in the kind's base unit = value * factor + offset)\n"
    "  --kinds    unit kinds: kind,name,base_unit\n";

const char* const kVtkHelp =
    "usage: vdstool vtk FILE.vdsu OUTDIR [--item NAME|NUMBER]... [--step K]\n"
    "\n"
    "Writes a flexible-mesh file as a VTK unstructured-grid series that ParaView and the VTK\n"
    "readers open: OUTDIR/NAME_K.vtu for each time step K (0-based, zero-padded; NAME is the\n"
    "file name without extension) and OUTDIR/NAME.pvd, the collection of the steps with their\n"
    "times in seconds since the file's start. Open the .pvd in ParaView.\n"
    "\n"
    "  --item NAME|NUMBER  an item to write; repeat for more; all items when none is given.\n"
    "  --step K            one time step, 0-based; negative counts from the end (-1: last).\n"
    "\n"
    "Each .vtu holds the 2-D mesh (points at the node x, y with z = 0; triangles and\n"
    "quadrilaterals), the bed level of the nodes as point data \"Bed level\", items with one\n"
    "value per element as cell data and items with one value per node as point data, each\n"
    "array named as the item. Delete values are NaN. The files are inline ASCII XML; each\n"
    "appears only when complete. OUTDIR is made when missing.\n";

const char* const kMergeHelp =
    "usage: vdstool merge OUT [PART...]\n"
    "\n"
    "Merges the result files that the processes of a run over several processes write\n"
    "(OUT_p0, OUT_p1, ... with OUT's extension) into OUT, as a one-process run writes it.\n"
    "Without PART every OUT_p<id> file in OUT's folder is taken, in process order; otherwise\n"
    "the PART files in process order. The files are kept.\n"
    "\n"
    ".vdsu: each element's values come from the process that owns it (halo copies are left\n"
    "out); elements and nodes are in the whole mesh's order. Other files: per value the first\n"
    "file's value that is not the delete value (grids: not the land value). Files that do not\n"
    "agree (items, static items, sizes, time steps) are refused with \"DataMerge: ... mismatch,\n"
    "file: NAME\"; OUT is then not written.\n";

// HelpOf also serves as the list of known commands: Run refuses any command for which it returns
// nullptr, so a new command needs an entry here as well as a branch in Run.
const char* HelpOf(const std::string& command) {
  if (command == "merge") return kMergeHelp;
  if (command == "vtk") return kVtkHelp;
  if (command == "info") return kInfoHelp;
  if (command == "dump" || command == "to-csv") return kDumpHelp;
  if (command == "from-csv") return kFromCsvHelp;
  if (command == "units") return kUnitsHelp;
  if (command == "help") return kUsage;
  return nullptr;
}

int Run(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  // Running with no arguments is an error: the usage goes to standard error and the exit code is
  // 1.
  if (argv.empty()) {
    err << kUsage;
    return 1;
  }
  const std::string& command = argv[0];
  const std::vector<std::string> rest(argv.begin() + 1, argv.end());
  // A top-level --help prints the usage to standard output and returns 0, unlike running with no
  // arguments.
  if (command == "--help" || command == "-h") {
    out << kUsage;
    return 0;
  }
  if (command == "help") {
    if (rest.empty()) {
      out << kUsage;
      return 0;
    }
    const char* h = HelpOf(rest[0]);
    // "help a b" is refused too, although the message names only the first word.
    if (h == nullptr || rest.size() > 1)
      Fail("help: unknown command " + Quoted(rest[0]) + " (vdstool help lists them)");
    out << h;
    return 0;
  }
  const char* help = HelpOf(command);
  if (help == nullptr) Fail("unknown command " + Quoted(command) + " (vdstool help lists them)");

  // Each command accepts its own options. units is the final else and the only command with flags.
  Args a;
  if (command == "info") {
    a = ParseArgs(rest, command, {}, {});
  } else if (command == "dump" || command == "to-csv") {
    a = ParseArgs(rest, command, {"--item", "--step"}, {});
  } else if (command == "from-csv") {
    a = ParseArgs(rest, command, {"--item", "--start", "--title", "--mesh", "--projection"}, {});
  } else if (command == "vtk") {
    a = ParseArgs(rest, command, {"--item", "--step"}, {});
  } else if (command == "merge") {
    a = ParseArgs(rest, command, {}, {});
  } else {
    a = ParseArgs(rest, command, {}, {"--units", "--kinds"});
  }
  // Help wins over missing positional arguments, because it is checked before the command runs.
  if (a.help) {
    out << help;
    return 0;
  }

  // The redirect covers only the command itself, after help and parsing, and is undone when Run
  // returns or throws.
  const LayerMessagesToStderr redirect;
  if (command == "info") return CmdInfo(a, out);
  if (command == "dump" || command == "to-csv") return CmdDump(a, command, out, err);
  if (command == "from-csv") return CmdFromCsv(a, out, err);
  if (command == "vtk") return CmdVtk(a, out);
  if (command == "merge") return CmdMerge(a, out);
  // Only units can reach this line: HelpOf accepted the name, and every other accepted name has
  // returned above.
  return CmdUnits(a, out);
}

}  // namespace

int VdsToolMain(int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args;
  // argv[0], the program name, is skipped, and a null entry becomes an empty argument.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  try {
    return Run(args, out, err);
  } catch (const ToolError& e) {
    err << "vdstool: " << e.message << "\n";
  } catch (const std::exception& e) {
    // Other standard exceptions, such as std::bad_alloc, get the same prefix and an exit code of
    // 1.
    err << "vdstool: " << e.what() << "\n";
  }
  return 1;
}
