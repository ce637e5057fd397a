/*
 * Gives every module a typed, logged view of the setup file through one global position, g_setup.
 * SkfOpenFile loads the tree, SkfOpenTarget and the section openers move g_setup.current down, and
 * SkfCloseSection walks back up through parent links, while absentDepth counts optional sections
 * that the file leaves out. The typed readers funnel into ReadScalar or ReadList. These apply the
 * default, look the keyword up under the current block, mark it read, convert the parameter with a
 * Get function and echo the value or default to the log. The read flags set along the way are what
 * SkfUnreadEntries later walks to list entries that nothing touched.
 */
#include "setup/SetupFile.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/Log.h"
#include "base/Termination.h"
#include "platform/System.h"

// The only state shared by the functions below. The section openers, SkfCloseSection and every
// reader work relative to current and absentDepth, so calls must nest like the sections of the
// file.
SetupFileState g_setup;

namespace {

// Two blanks per level, with negative levels clamped to none: level 3 gives six blanks, level -1
// an empty string.
std::string Indent(int level) { return std::string(static_cast<std::size_t>(2 * (level > 0 ? level : 0)), ' '); }

// Echo needs both the caller's request and an open log, so reads done before a log exists print
// nothing.
bool Echoing(bool echo) { return echo && LogIsOpen(); }

// Starts the echo line of a keyword: 2 x (level + 1) blanks, the name and " : ".
void EchoStart(std::string_view keyword) {
  const int level = (g_setup.current != nullptr ? skfGetLevel(g_setup.current) : 0) + g_setup.absentDepth;
  PrintPartial(Indent(level + 1));
  PrintPartial(keyword);
  PrintPartial(" : ");
}

SkfKeyword* Lookup(std::string_view keyword, int instance) {
  if (g_setup.current == nullptr || g_setup.absentDepth > 0) return nullptr;
  // The library takes a NUL-terminated name, which a string_view does not promise.
  const std::string name(keyword);
  SkfKeyword* k = skfKeywordByNameNum(g_setup.current, name.c_str(), instance);
  // A found keyword is marked read at once, which keeps it out of SkfUnreadEntries.
  if (k != nullptr) skfMarkRead(k);
  return k;
}

[[noreturn]] void TypeFault(std::string_view keyword, const SkfParam* param, const char* wanted) {
  // The message quotes the parameter's raw text as written, with its quotes or brackets. The line
  // is that of the parameter, which can differ from the keyword's line when a list runs over
  // several lines.
  std::string msg = "Setup file: keyword " + std::string(keyword) + " in section " + SkfCurrentPath();
  msg += ", line " + std::to_string(skfGetParamLine(param)) + ": the value " + skfGetParamText(param);
  msg += std::string(" cannot be read as ") + wanted;
  FatalError(msg);
}

std::string EchoBool(bool b) { return b ? "True" : "False"; }

// One parameter through `get`; a parameter of the wrong type stops the run (after closing the
// echo line that was started).
template <class T, class Get>
T GetChecked(std::string_view keyword, SkfParam* p, bool echoOn, const char* wanted, Get get) {
  // Clearing first means only an error raised by this conversion counts. The check after get also
  // catches conversions that accept the type but fail, such as skfGetFloat on a double above
  // FLT_MAX, which sets SKF_ERR_RANGE while GetFloat still returns true.
  skfClearErrorGlb();
  T value{};
  if (!get(p, value) || skfPeekErrorGlb() != SKF_OK) {
    // The started echo line is ended first, so the fatal message does not run on after the
    // keyword's echo.
    if (echoOn) EndLine();
    skfClearErrorGlb();
    TypeFault(keyword, p, wanted);
  }
  return value;
}

// Reads one parameter with `get`, which returns false when the parameter has the wrong type.
// `format` renders the destination for the echo.
template <class T, class Get, class Format>
int ReadScalar(std::string_view keyword, T& dest, const std::optional<T>& def, int param,
               int instance, bool echo, const char* wanted, Get get, Format format) {
  // The default is written before any lookup, so every path that finds no parameter leaves dest
  // holding it. Without a default, dest keeps the caller's value, and that value is what gets
  // echoed as the default.
  if (def) dest = *def;
  const bool on = Echoing(echo);
  if (on) EchoStart(keyword);
  SkfKeyword* k = Lookup(keyword, instance);
  // A keyword with fewer than param parameters counts as missing: with param 2 and "a = 1" the
  // call returns 1 and echoes the default.
  SkfParam* p = k != nullptr ? skfParamByNum(k, param) : nullptr;
  if (p == nullptr) {
    if (on) {
      // A null parameter tells the formatter the value is a default, so FormatString trims it
      // rather than treating it as a file name.
      PrintPartial(format(dest, nullptr));
      PrintPartial(" (default)");
      EndLine();
    }
    return 1;
  }
  // GetChecked does not come back on a wrong type, so past this point dest holds a converted
  // value.
  dest = GetChecked<T>(keyword, p, on, wanted, get);
  if (on) {
    PrintPartial(format(dest, p));
    EndLine();
  }
  return 0;
}

bool GetInt(const SkfParam* p, std::int32_t& v) {
  // Only an Int parameter passes; 1.0 or true is a type fault, not a conversion.
  if (!skfIsInt(p)) return false;
  v = skfGetInt(p);
  return true;
}
bool GetDouble(const SkfParam* p, double& v) {
  // An Int parameter is accepted and widened, so 3 reads as 3.0.
  if (!skfIsInt(p) && !skfIsDouble(p)) return false;
  v = skfGetDouble(p);
  return true;
}
bool GetFloat(const SkfParam* p, float& v) {
  // As for doubles. The range check against FLT_MAX happens inside skfGetFloat and surfaces
  // through the pending error.
  if (!skfIsInt(p) && !skfIsDouble(p)) return false;
  v = skfGetFloat(p);
  return true;
}
bool GetBool(const SkfParam* p, bool& v) {
  // Integers stand in for booleans: any non-zero value, 2 or -1 as well as 1, is true.
  if (skfIsInt(p)) {
    v = skfGetInt(p) != 0;
    return true;
  }
  if (!skfIsBool(p)) return false;
  v = skfGetBool(p);
  return true;
}
bool GetString(const SkfParam* p, std::string& v) {
  // A file-name parameter yields its path resolved against the setup file's folder, while a quoted
  // string is returned as written.
  if (skfIsFilename(p)) {
    v = skfGetFilename(p);
    return true;
  }
  if (!skfIsString(p)) return false;
  v = skfGetString(p);
  return true;
}
bool GetInputFile(const SkfParam* p, std::string& v) {
  // Both forms go through skfGetFilename, so a quoted string is resolved against the setup file's
  // folder too.
  if (!skfIsFilename(p) && !skfIsString(p)) return false;
  v = skfGetFilename(p);
  return true;
}
bool GetResultFile(const SkfParam* p, std::string& v) {
  // Same acceptance as input files, through the result-file accessor.
  if (!skfIsFilename(p) && !skfIsString(p)) return false;
  v = skfGetResultFilenamePath(p);
  return true;
}

std::string FormatInt(const std::int32_t& v, const SkfParam*) { return std::to_string(v); }
std::string FormatDouble(const double& v, const SkfParam*) { return FormatNumber(v); }
std::string FormatFloat(const float& v, const SkfParam*) { return FormatNumber(v, 7); }
std::string FormatBool(const bool& v, const SkfParam*) { return EchoBool(v); }
std::string FormatString(const std::string& v, const SkfParam* p) {
  // File-name values echo through SkfEchoPath, which may cut them to their last component; plain
  // strings and defaults echo trimmed.
  return p != nullptr && skfIsFilename(p) ? SkfEchoPath(v) : Trim(v);
}
std::string FormatPath(const std::string& v, const SkfParam*) { return SkfEchoPath(v); }

// Reads up to n parameters of one keyword into dest, which must hold n values, as must def when
// given. Parameters beyond n are not read, and a short list leaves the tail at its default: with n
// 3, def {1,2,3} and "a = 7, 8", dest becomes {7,8,3} and count 2.
template <class T, class Get, class Format>
int ReadList(std::string_view keyword, T* dest, int n, const T* def, int instance, int* count,
             const char* wanted, Get get, Format format) {
  if (def != nullptr) std::copy(def, def + n, dest);
  // count is zeroed before the lookup, so a missing keyword reports 0 values.
  if (count != nullptr) *count = 0;
  // List readers always ask for the echo; only a closed log silences them.
  const bool on = Echoing(true);
  if (on) EchoStart(keyword);
  SkfKeyword* k = Lookup(keyword, instance);
  if (k == nullptr) {
    if (on) {
      // Each default is printed with a trailing blank, the same layout as the read values below.
      for (int i = 0; i < n; ++i) PrintPartial(format(dest[i], nullptr) + " ");
      PrintPartial(" (default)");
      EndLine();
    }
    return 1;
  }
  int read = 0;
  for (int i = 1; i <= n; ++i) {
    SkfParam* p = skfParamByNum(k, i);
    // The first missing parameter ends the loop; every earlier one has been stored.
    if (p == nullptr) break;
    const T value = GetChecked<T>(keyword, p, on, wanted, get);
    dest[i - 1] = value;
    ++read;
    if (on) PrintPartial(format(value, p) + " ");
  }
  if (on) EndLine();
  if (count != nullptr) *count = read;
  return 0;
}

// Makes `block` the current position and marks it read. A missing block gives status -1 when
// the caller asks for a status, else stops the run with "<what> not found".
bool Enter(SkfBlock* block, const std::string& what, int* status) {
  // With a status pointer the caller handles absence and current is left where it was, so the
  // caller must not call SkfCloseSection for it.
  if (block == nullptr) {
    if (status != nullptr) {
      *status = -1;
      return false;
    }
    StopWithMessage(what + " not found");
  }
  g_setup.current = block;
  // A read section is descended into by CollectUnread, while an unread one is listed as a whole.
  skfMarkRead(block);
  if (status != nullptr) *status = 0;
  return true;
}

void OpenSection(const std::string& name, int instance, bool echo, int* status) {
  SkfBlock* s = g_setup.current != nullptr && g_setup.absentDepth == 0
                    ? skfSectionByNameNum(g_setup.current, name.c_str(), instance)
                    : nullptr;
  if (!Enter(s, "SKF section: " + name, status)) return;
  if (Echoing(echo)) {
    PrintLine("");
    // The header is padded with dashes to 70 characters, and a longer line is left unpadded.
    // "Section: TIME " at level 1 starts with two blanks, is 16 characters long and gets 54
    // dashes.
    std::string line = Indent(skfGetLevel(s)) + "Section: " + name + " ";
    if (line.size() < 70) line.append(70 - line.size(), '-');
    PrintLine(line);
  }
}

void CollectUnread(const SkfBlock* block, std::vector<std::pair<int, std::string>>& out) {
  // Keywords carry the block's dotted path so each entry reads without context. The line number is
  // kept beside the text for sorting in SkfUnreadEntries.
  const std::string path = skfGetNameGlb(block);
  const int nk = skfGetNoKeywords(block);
  for (int i = 1; i <= nk; ++i) {
    const SkfKeyword* k = skfKeywordByNum(block, i);
    if (!skfIsRead(k)) {
      const int line = skfGetKeywordLine(k);
      out.emplace_back(line, path + "." + skfGetKeywordName(k) + " (line " + std::to_string(line) + ")");
    }
  }
  const int ns = skfGetNoSections(block);
  for (int i = 1; i <= ns; ++i) {
    const SkfBlock* s = skfSectionByNum(block, i);
    // Only sections that were opened are searched further. An unopened section is reported by
    // itself, since none of its contents can have been read.
    if (skfIsRead(s)) {
      CollectUnread(s, out);
    } else {
      const int line = skfGetLine(s);
      out.emplace_back(line, skfGetNameGlb(s) + " (line " + std::to_string(line) + ")");
    }
  }
}

}  // namespace

void SkfOpenFile(const std::string& name, bool createLog, int* status) {
  // The test looks at the last four characters of the full name, so a name such as run.log is
  // refused before anything is loaded.
  if (PathLeaf(name).size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
    FatalError("SkfOpenFile : The setup file " + name +
               " has the extension .log, which is kept for the log of the run");
  // Reopening the name already loaded keeps the tree, its read flags and the current position; any
  // other name first drops the loaded file.
  if (g_setup.file == nullptr || g_setup.fileName != name) {
    SkfCloseFile();
    SkfFile* f = skfLoadFile(name.c_str(), -1);
    if (f == nullptr) {
      skfClearErrorGlb();
      if (status != nullptr) {
        *status = -1;
        return;
      }
      FatalError("SkfOpenFile : Unable to open " + name);
    }
    // A syntax error still returns a file object, with the error only in the pending code, so it
    // is checked after the null test. The object is closed before the stop.
    if (skfPeekErrorGlb() == SKF_ERR_SYNTAX) {
      int line = 0, column = 0;
      std::string message;
      skfGetSyntaxErr(f, &line, &column, &message);
      skfClose(f);
      skfClearErrorGlb();
      FatalError(message + " near line " + std::to_string(line) + " and colum " +
                 std::to_string(column) + " in file " + name);
    }
    skfClearErrorGlb();
    g_setup.file = f;
    g_setup.current = nullptr;
    g_setup.fileName = name;
    // inputFiles belongs to the loaded file and is emptied only when a different one is loaded.
    g_setup.inputFiles.clear();
  }
  if (createLog) {
    // The log name is derived from the setup name and the process id and count in g_log, and kept
    // in g_setup.
    g_setup.logName = LogFileName(name, g_log.processId, g_log.numProcesses);
    LogOpen(g_setup.logName);
  }
  if (status != nullptr) *status = 0;
}

void SkfCloseFile() {
  // Only the file and the position are reset; logName, inputFiles and defaultInstance keep their
  // values.
  if (g_setup.file != nullptr) skfClose(g_setup.file);
  g_setup.file = nullptr;
  g_setup.current = nullptr;
  g_setup.absentDepth = 0;
  g_setup.fileName.clear();
}

void SkfOpenTarget(std::string_view name, int instance, int* status) {
  const std::string n(name);
  // Targets are looked up in the whole file, not under current, and absentDepth is not touched.
  SkfBlock* t = g_setup.file != nullptr ? skfTargetByNameNum(g_setup.file, n.c_str(), instance) : nullptr;
  if (!Enter(t, "SKF target: " + n, status)) return;
  // The target header is written whenever the log is open; no quiet variant exists.
  if (LogIsOpen()) {
    PrintLine(std::string(70, '='));
    PrintLine("Target: " + n);
  }
}

std::string SkfNumberedName(std::string_view name, int index) {
  // The index is widened before negation, so the most negative int still gives its magnitude
  // instead of overflowing.
  return std::string(name) + (index >= 0 ? "_" + std::to_string(index) : "_M" + std::to_string(-static_cast<long long>(index)));
}

void SkfOpenSection(std::string_view name, int* status) {
  OpenSection(std::string(name), g_setup.defaultInstance, true, status);
}
void SkfOpenSectionIndex(std::string_view name, int index, int* status) {
  OpenSection(SkfNumberedName(name, index), g_setup.defaultInstance, true, status);
}
void SkfOpenSectionQuiet(std::string_view name, int* status) {
  OpenSection(std::string(name), g_setup.defaultInstance, false, status);
}
bool SkfOpenSectionOrDefaults(std::string_view name) {
  int status = 0;
  if (g_setup.absentDepth == 0) {
    OpenSection(std::string(name), g_setup.defaultInstance, true, &status);
    if (status == 0) return true;
  }
  // Each false return adds one absent level, and each needs its own SkfCloseSection just like a
  // real section.
  ++g_setup.absentDepth;
  if (LogIsOpen()) {
    PrintLine("");
    // The header indent matches EchoStart's level without its extra step, so default keywords
    // print one level deeper than this header.
    const int level = (g_setup.current != nullptr ? skfGetLevel(g_setup.current) : 0) + g_setup.absentDepth;
    std::string line = Indent(level) + "Section: " + std::string(name) + " (default) ";
    if (line.size() < 70) line.append(70 - line.size(), '-');
    PrintLine(line);
  }
  return false;
}
void SkfOpenSectionInstance(std::string_view name, int instance, int* status) {
  OpenSection(std::string(name), instance, true, status);
}

void SkfCloseSection() {
  // Absent levels were opened last, so they are closed first; current does not move while any
  // remain.
  if (g_setup.absentDepth > 0) {
    --g_setup.absentDepth;
    return;
  }
  if (g_setup.current == nullptr) return;
  SkfBlock* parent = skfGetParent(g_setup.current);
  // At a target the parent is null, and current stays on the target.
  if (parent != nullptr) g_setup.current = parent;
}

void SkfCloseSection(std::string_view, int) {
  // The tree keeps parent links, so the parent is the instance that was open: no path walk.
  SkfCloseSection();
}

int SkfNoSections() { return g_setup.current != nullptr ? skfGetNoSections(g_setup.current) : 0; }
int SkfNoKeywords() { return g_setup.current != nullptr ? skfGetNoKeywords(g_setup.current) : 0; }
std::string SkfCurrentPath() {
  return g_setup.current != nullptr ? skfGetNameGlb(g_setup.current) : std::string();
}

int SkfReadInt(std::string_view keyword, std::int32_t& dest, std::optional<std::int32_t> def,
               int param, int instance) {
  return ReadScalar(keyword, dest, def, param, instance, true, "an integer", GetInt, FormatInt);
}

int SkfReadOption(std::string_view keyword, std::int32_t& dest, std::initializer_list<std::int32_t> allowed,
                  std::optional<std::int32_t> def, std::string_view message) {
  // A missing keyword returns 1 here without checking the default against the list; only a value
  // found in the file is checked.
  const int rc = SkfReadInt(keyword, dest, def);
  if (rc != 0 || std::find(allowed.begin(), allowed.end(), dest) != allowed.end()) return rc;
  std::string list;
  // The separator goes before every value but the first: {1, 2, 4} gives "1, 2, 4".
  for (const std::int32_t a : allowed) list += (list.empty() ? "" : ", ") + std::to_string(a);
  std::string text = std::string(keyword) + ": value " + std::to_string(dest) + " is not defined (allowed: " +
                     list + "), section " + SkfCurrentPath();
  // The line comes from the first parameter of the first instance, the one SkfReadInt read with
  // its default arguments.
  SkfKeyword* k = Lookup(keyword, 1);
  if (SkfParam* p = k != nullptr ? skfParamByNum(k, 1) : nullptr) text += ", line " + std::to_string(skfGetParamLine(p));
  FatalError(message.empty() ? text : std::string(message) + " (" + text + ")");
}

void SkfCheckListLength(std::string_view keyword, int n) {
  // Lookup marks the keyword read, so checking the length alone keeps it out of the unread report.
  SkfKeyword* k = Lookup(keyword, 1);
  if (k == nullptr) return;
  const int given = skfGetNoParams(k);
  if (given == n) return;
  // "value" is singular only for exactly one given value; zero gives "0 values".
  FatalError(std::string(keyword) + ": " + std::to_string(given) + (given == 1 ? " value" : " values") +
             " given, " + std::to_string(n) + " expected, section " + SkfCurrentPath() + ", line " +
             std::to_string(skfGetKeywordLine(k)));
}

int SkfReadIntSilent(std::string_view keyword, std::int32_t& dest, std::optional<std::int32_t> def,
                     int param, int instance) {
  return ReadScalar(keyword, dest, def, param, instance, false, "an integer", GetInt, FormatInt);
}

int SkfReadDouble(std::string_view keyword, double& dest, std::optional<double> def, int param,
                  int instance) {
  return ReadScalar(keyword, dest, def, param, instance, true, "a number", GetDouble, FormatDouble);
}

int SkfReadFloat(std::string_view keyword, float& dest, std::optional<float> def, int param,
                 int instance) {
  return ReadScalar(keyword, dest, def, param, instance, true, "a single-precision number",
                    GetFloat, FormatFloat);
}

int SkfReadBool(std::string_view keyword, bool& dest, std::optional<bool> def, int param,
                int instance) {
  return ReadScalar(keyword, dest, def, param, instance, true, "true or false", GetBool, FormatBool);
}

int SkfReadLogical(std::string_view keyword, std::int32_t& dest, std::optional<bool> def, int param,
                   int instance) {
  // The caller's dest acts as the default when def is empty, with any non-zero value taken as
  // true. The result is always -1 or 0, so 5 in and a missing keyword give -1.
  bool value = dest != 0;
  const int status = SkfReadBool(keyword, value, def, param, instance);
  dest = value ? -1 : 0;
  return status;
}

int SkfReadString(std::string_view keyword, std::string& dest, std::optional<std::string_view> def,
                  int param, int instance) {
  std::optional<std::string> d;
  if (def) d = std::string(*def);
  return ReadScalar(keyword, dest, d, param, instance, true, "a string", GetString, FormatString);
}

int SkfReadInputFile(std::string_view keyword, std::string& dest,
                     std::optional<std::string_view> def, int param, int instance) {
  std::optional<std::string> d;
  if (def) d = std::string(*def);
  const int found = ReadScalar(keyword, dest, d, param, instance, true, "a file name", GetInputFile,
                               FormatPath);
  // The trimmed path is recorded whether it was read or came from the default; empty paths are
  // skipped and repeats are kept.
  if (!Trim(dest).empty()) g_setup.inputFiles.push_back(Trim(dest));
  return found;
}

int SkfReadResultFile(std::string_view keyword, std::string& dest,
                      std::optional<std::string_view> def, int param, int instance) {
  std::optional<std::string> d;
  if (def) d = std::string(*def);
  // Result files are resolved the same way but are not recorded in inputFiles.
  return ReadScalar(keyword, dest, d, param, instance, true, "a file name", GetResultFile,
                    FormatPath);
}

int SkfReadDoubleList(std::string_view keyword, double* dest, int n, const double* def,
                      int instance, int* count) {
  return ReadList(keyword, dest, n, def, instance, count, "a number", GetDouble, FormatDouble);
}

int SkfReadIntList(std::string_view keyword, std::int32_t* dest, int n, const std::int32_t* def,
                   int instance, int* count) {
  return ReadList(keyword, dest, n, def, instance, count, "an integer", GetInt, FormatInt);
}

int SkfReadDoubleArray(std::string_view keyword, std::vector<double>& dest, int instance) {
  const std::string name(keyword);
  // This sizing lookup does not go through Lookup: it neither marks the keyword nor checks
  // absentDepth. When the keyword is missing, dest keeps its size and contents, which ReadList
  // then echoes as defaults.
  const SkfKeyword* k = g_setup.current != nullptr
                            ? skfKeywordByNameNum(g_setup.current, name.c_str(), instance)
                            : nullptr;
  if (k != nullptr) dest.resize(static_cast<std::size_t>(skfGetNoParams(k)));
  return ReadList(keyword, dest.data(), static_cast<int>(dest.size()),
                  static_cast<const double*>(nullptr), instance, nullptr, "a number", GetDouble,
                  FormatDouble);
}

SkfKeyword* SkfFindKeyword(std::string_view keyword, int instance, bool echo) {
  // Only the keyword name and " : " are echoed, on a line of their own, since no value is read.
  if (Echoing(echo)) {
    EchoStart(keyword);
    EndLine();
  }
  // Lookup marks the keyword read, so a keyword that is only found here is not reported as unread.
  return Lookup(keyword, instance);
}

std::vector<std::string> SkfUnreadEntries() {
  std::vector<std::pair<int, std::string>> entries;
  if (g_setup.file != nullptr) {
    // Targets are walked in file order. Read ones are searched through CollectUnread; unread ones
    // are listed by name alone.
    const int nt = skfGetNoTargets(g_setup.file);
    for (int i = 1; i <= nt; ++i) {
      const SkfBlock* t = skfTargetByNum(g_setup.file, i);
      if (skfIsRead(t)) {
        CollectUnread(t, entries);
      } else {
        const int line = skfGetLine(t);
        entries.emplace_back(line, skfGetName(t) + " (line " + std::to_string(line) + ")");
      }
    }
  }
  // The stable sort by line puts entries in file order while keeping the walk order for entries on
  // the same line.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.second));
  return out;
}

void SkfWarnUnread() {
  const std::vector<std::string> entries = SkfUnreadEntries();
  if (entries.empty()) return;
  // Kept under one folded line's width so the text never breaks inside a word.
  Warning(std::to_string(entries.size()) + " setup-file entries were not read (misspelt or unused):");
  // Each entry goes on its own line, indented by nine blanks below the warning.
  for (const std::string& e : entries) PrintLine("         " + e);
}

bool SkfCreateParentFolders(const std::string& path) { return CreateParentFolders(path); }

std::string SkfEchoPath(const std::string& path) {
  // When the environment variable is set and not empty, only the part after the last slash or
  // backslash is shown, so runs/a/x.dat echoes as x.dat. Otherwise the trimmed path is shown
  // whole.
  const char* nopath = std::getenv("TAVRIN_LOG_NOPATH");
  const std::string p = Trim(path);
  if (nopath == nullptr || nopath[0] == '\0') return p;
  const std::size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}
