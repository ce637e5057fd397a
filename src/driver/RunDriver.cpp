#include "driver/RunDriver.h"

#include <omp.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/Log.h"
#include "base/Termination.h"
#include "driver/Progress.h"
#include "driver/RunLock.h"
#include "io/MeshDataFile.h"
#include "io/OutputMerge.h"
#include "io/Outputs.h"
#include "mesh/Domain.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshReaders.h"
#include "parallel/Comm.h"
#include "parallel/GpuHost.h"
#include "parallel/GpuStepHD.h"
#include "parallel/GpuStepAD.h"
#include "parallel/Partition.h"
#include "parallel/SubDomain.h"
#include "platform/ExchangeHooks.h"
#include "platform/System.h"
#include "setup/SetupFile.h"

DriverTestHooks* g_driverTestHooks = nullptr;

namespace {

constexpr int kMaxArguments = 100;

// This process's sub-domain in a run over several processes; the exchange hooks refer to it
// for the whole run.
SubDomain g_subDomain;
std::vector<std::string> g_machines;  // machine of every process, rank order
// Sub-intervals shorter than this end the sub-step loop.
constexpr double kSubStepTolerance = 1e-6;

bool ParseInt(const std::string& text, std::int32_t& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end && !text.empty();
}

// OpenMP threads that wait for work spin on a processor for a while by default; on a machine
// shared with other programs that spinning takes the processors the other threads of the run
// need (two threads ran 13 times slower than one on a loaded machine; docs/performance.md).
// Waiting threads therefore sleep at once unless the user chose a policy. The runtime reads its
// wait policy when it is loaded, before main, so the engine starts itself once more with the
// variable set; the variable is also the guard against starting again.
// True when a launcher started this process as one of an MPI job.
bool LaunchedByMpi() {
  for (const char* v : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK", "MPI_LOCALNRANKS"})
    if (std::getenv(v) != nullptr) return true;
  return false;
}

void PreferPassiveWaits(const char* const* argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
  ::execv("/proc/self/exe", const_cast<char* const*>(argv));
  unsetenv("OMP_WAIT_POLICY");  // could not start again: go on with the runtime's default
}

// Thread count clamped to 1 .. min(processors, cap).
void SetThreads(const RunControl& run, int wanted, int cap) {
  int n = wanted;
  if (n > run.numProcessors) n = run.numProcessors;
  if (n > cap) n = cap;
  if (n < 1) n = 1;
  omp_set_num_threads(n);
  // Every worker thread flushes denormals as the driver thread does.
#pragma omp parallel num_threads(n)
  SetDenormalsFlushToZero();
}

void PrintRunInformation(const RunControl& run) {
  Banner("Computing Environment");
  IndentedMessage("Local processor name : %", run.processorName);
  IndentedMessage("Number of processes  : %", run.numProcesses);
  IndentedMessage("Local process id     : %", run.processId);
  IndentedMessage("Number of processors : %", run.numProcessors);
  IndentedMessage("Max number of threads: %", run.maxThreads);
  if (run.numProcesses > 1) {
    std::vector<std::string> hosts;
    for (const std::string& m : g_machines)
      if (std::find(hosts.begin(), hosts.end(), m) == hosts.end()) hosts.push_back(m);
    IndentedMessage("Number of machines   : %", static_cast<long long>(hosts.size()));
    for (const std::string& h : hosts)
      IndentedMessage("Machine              : %", h + " (" +
                      std::to_string(std::count(g_machines.begin(), g_machines.end(), h)) + " processes)");
  }
  IndentedMessage("Number of threads    : %", std::to_string(run.computeThreads) + " (" + run.threadsSource + ")");
  const char* wait = std::getenv("OMP_WAIT_POLICY");
  const char* spin = std::getenv("GOMP_SPINCOUNT");
  IndentedMessage("Thread wait policy   : %", wait != nullptr ? std::string("OMP_WAIT_POLICY=") + wait
                                              : spin != nullptr ? std::string("GOMP_SPINCOUNT=") + spin
                                                                : std::string("runtime default"));
}

std::string DateText(const std::int32_t t[6]) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t[0], t[1], t[2], t[3], t[4], t[5]);
  return buf;
}

void CheckModuleMode(const char* keyword, std::int32_t mode) {
  if (mode < 0)
    FatalError(std::string("MODULE_SELECTION: ") + keyword + " must not be negative, not " +
               std::to_string(mode));
}

// A layered run: the layered mesh is set up and logged by now. Its geometry is written (when
// "layered_mesh_file" names a file) and read back as a check, then the run stops before any
// module is set up, since no flow step works on layers yet.
void StopLayeredRun(const DomainSettings& domain) {
  const MeshData* layered = nullptr;
  for (int i = 0; i < g_meshTable.numMeshes; ++i)
    if (g_meshTable.meshes[i].vertical) layered = &g_meshTable.meshes[i];
  if (layered != nullptr && !domain.layeredMeshFile.empty()) {
    std::string error;
    if (!WriteMeshGeometryFile(domain.layeredMeshFile, *layered, error))
      FatalError("Unable to write the layered mesh to " + domain.layeredMeshFile + ": " + error);
    MeshData back;
    MeshReadReport report;
    try {
      ReadMeshVdsu(back, domain.layeredMeshFile, report);
    } catch (const MeshError& e) {
      FatalError(std::string("The layered mesh file does not read back: ") + e.what());
    }
    if (back.nodes.numNodes != layered->nodes.numNodes ||
        back.elements.numElements != layered->elements.numElements || back.numLayers != layered->numLayers ||
        back.numSigmaLayers != layered->numSigmaLayers || back.verticalKind != layered->verticalKind)
      FatalError("The layered mesh file " + domain.layeredMeshFile + " does not read back as the layered mesh");
    PrintLine("");
    PrintLine("Layered mesh written to " + domain.layeredMeshFile + ": " + std::to_string(back.nodes.numNodes) +
              " nodes, " + std::to_string(back.elements.numElements) + " elements, " +
              std::to_string(back.numLayers) + " layers");
  }
  FatalError("Layered (3-D) flow is not available in this build; the run stops before the time loop");
}

// Modules this engine does not contain stop the run instead of being skipped silently.
void RefuseMissingModule(const char* module, std::int32_t mode) {
  if (mode > 0) FatalError(std::string(module) + ": module not available in this build");
}

void SetupModules(RunControl& run, Modules& modules) {
  modules.hd.simStart = run.startDate;
  modules.hd.simEnd = run.endDate;
  SetupHD(modules.hd, run.modeHD, run.numDimensions, run.startStep, run.timeStep,
          run.gpuCount > 0);
  modules.mesh = &g_meshTable.meshes[modules.hd.meshGeometry - 1];
  if (run.modeTR > 0)
    SetupTR(modules.tr, modules.hd, *modules.mesh, run.modeTR, run.startStep, run.numTimeSteps, run.timeStep);
}

// Before the loop: initial states, outputs of the start step, banners.
void PrepareLoop(RunControl& run, Modules& modules) {
  StartTiming(run.overall, kTimePre);
  const int n = run.startStep;
  if (run.modeHD > 1) {
    InitialStateHD(modules.hd, *modules.mesh);
    OpenOutputsHD(modules.hd, *modules.mesh);
    // A run on a device copies the model there now; the stages of every sub-step run there.
    StartGpuStepHD(run.gpu, modules.hd, *modules.mesh, run.gpuTiming);
  }
  if (modules.tr.active) {
    if (modules.tr.settings.startStep == n) InitialStateTR(modules.tr, modules.hd, *modules.mesh);
    OpenOutputsTR(modules.tr, *modules.mesh);
    // ... and the transport's passes on the same device where they can run there.
    if (run.modeHD > 1) StartGpuStepAD(modules.tr, modules.hd, *modules.mesh);
  }
  // Every entry of the setup file has been looked at by now: report the ones nothing read.
  SkfWarnUnread();
  if (g_log.processId < 1) ProgressStartLoop(n, run.numTimeSteps, run.startDate, run.timeStep);
  Banner("COMPUTATION STARTED");
  WriteOutputsHD(modules.hd, *modules.mesh, n);
  WriteOutputsTR(modules.tr, modules.hd, *modules.mesh, n);
  StopTiming(run.overall, kTimePre);
  // The "Communication" block counts the computation's exchanges: the first ones also take up
  // the processes' unequal set-up.
  ResetCommSeconds();
  StartTiming(run.overall, kTimeCalc);
}

// The transport's outputs of step n; where a device keeps the states, what they read comes to
// the host first.
void WriteOutputsFetchedTR(Modules& modules, int n) {
  if (modules.tr.ad.device && OutputsDueTR(modules.tr, n)) {
    FetchStateHD(modules.hd);
    FetchStateTR(modules.tr);
  }
  WriteOutputsTR(modules.tr, modules.hd, *modules.mesh, n);
}

// One overall step [n dt, (n+1) dt] as hydrodynamic sub-steps. Returns the run status.
std::int32_t AdvanceOverallStep(RunControl& run, Modules& modules, int n) {
  const double t1 = (n + 1) * run.timeStep;
  double t0 = n * run.timeStep;
  while (std::fabs(t1 - t0) > kSubStepTolerance) {
    double delta = CalcSubStepHD(modules.hd, *modules.mesh, t0, t1);
    if (g_driverTestHooks != nullptr && g_driverTestHooks->subStep != nullptr)
      g_driverTestHooks->subStep(n + 1, t0, t1, delta);
    if (std::isfinite(delta) && delta > t1 - t0) delta = t1 - t0;  // never past the step's end
    if (!std::isfinite(delta) || delta <= 0.0 || t0 + delta <= t0) {
      PrintLine("");
      PrintLine("Run-time error: the hydrodynamic sub-step length " + FormatNumber(delta) +
                " s at time " + FormatNumber(t0) + " s (overall step " + std::to_string(n + 1) +
                ") is not a positive number: the computation cannot advance");
      return -1;
    }
    t0 += delta;
    std::int32_t status = StepHD(modules.hd, *modules.mesh, t0, delta);
    if (status == 0 && g_driverTestHooks != nullptr && g_driverTestHooks->hdStep != nullptr)
      status = g_driverTestHooks->hdStep(n + 1, t0, delta);
    // A failure on any process stops every process after this sub-step.
    if (run.numProcesses > 1) status = CommMaximum(static_cast<std::int64_t>(status < 0 ? 1 : 0)) > 0 ? -1 : 0;
    if (status < 0) return status;
    EndSubStepHD(modules.hd, delta);
    // The transport reads the sub-step's face volumes and depths: on the host, unless it runs on
    // the flow's device (a device hands them over then).
    if (modules.tr.active && !modules.tr.ad.device) FetchStateHD(modules.hd);
    status = StepTR(modules.tr, modules.hd, *modules.mesh, n, t0);
    // A transport on a device may fail too: the step's outputs are not written then.
    if (modules.tr.ad.device && run.numProcesses > 1)
      status = CommMaximum(static_cast<std::int64_t>(status < 0 ? 1 : 0)) > 0 ? -1 : 0;
    if (status < 0) return status;
    if (g_log.processId < 1) ProgressSubStep(n, t0);
  }
  return 0;
}

// Runs over several processes: once every process has closed its files, the master merges the
// "_p<id>" files of each output with a merge flag into the file of the output's own name.
// "merge_data" 2 removes the process files after a sound merge, 1 keeps them; a failed merge
// keeps them and stops the run.
void MergeOutputs(const RunControl& run, const Modules& modules) {
  if (run.numProcesses < 2) return;
  CommSum(static_cast<std::int64_t>(0));  // every process has closed its files
  if (run.processId != 0) return;
  std::vector<const OutputSpec*> specs;
  for (int k = 1; k <= modules.hd.outputs.numOutputs; ++k) specs.push_back(&modules.hd.outputs.list[static_cast<std::size_t>(k)].spec);
  for (int k = 1; k <= modules.tr.outputs.numOutputs; ++k) specs.push_back(&modules.tr.outputs.list[static_cast<std::size_t>(k)].spec);
  for (const OutputSpec* spec : specs) {
    if ((spec->include != 1 && !spec->writtenElsewhere) || spec->merge == 0) continue;
    // A sub-domain without elements of an area writes no file.
    std::vector<std::string> parts;
    for (int p = 0; p < run.numProcesses; ++p) {
      const std::string part = ProcessFileName(spec->fileName, p);
      std::error_code ec;
      if (spec->kind != VdsKind::kVdsu || std::filesystem::exists(part, ec)) parts.push_back(part);
    }
    const std::string error = MergeOutputFiles(parts, spec->fileName);
    if (!error.empty()) FatalError(error);
    IndentedMessage("Merged output file     : %", spec->fileName);
    if (spec->merge == 2)
      for (const std::string& part : parts) std::remove(part.c_str());
  }
}

void RunTimeLoop(RunControl& run, Modules& modules) {
  int n = run.startStep;
  while (n < run.numTimeSteps && run.runStatus == 0) {
    modules.hd.activeElements = 0.0;  // element updates of this step, summed by the sub-steps
    run.runStatus = AdvanceOverallStep(run, modules, n);
    if (run.runStatus < 0) break;
    ++n;
    StopTiming(run.overall, kTimeCalc);
    StartTiming(run.overall, kTimePost);
    WriteOutputsHD(modules.hd, *modules.mesh, n);
    WriteOutputsFetchedTR(modules, n);
    StopTiming(run.overall, kTimePost);
    StartTiming(run.overall, kTimeCalc);
    if (g_log.processId < 1 && ProgressStep(n, modules.hd.activeElements)) run.runStatus = 1;
    // The master's run status (a cancel by the kill file) reaches every process, so all stop
    // after the same step; failures were combined in the sub-steps already.
    if (run.numProcesses > 1) CommBroadcast(run.runStatus);
  }
  StopTiming(run.overall, kTimeCalc);
  // A device's transport state comes to the host for the last outputs and the budgets.
  if (modules.tr.ad.device) {
    FetchStateHD(modules.hd);
    FetchStateTR(modules.tr);
    EndGpuStepAD(modules.tr);
  }
  if (g_driverTestHooks != nullptr && g_driverTestHooks->runEnd != nullptr) {
    FetchStateHD(modules.hd);
    g_driverTestHooks->runEnd(modules.hd, *modules.mesh,
                              run.numProcesses > 1 ? g_subDomain.globalElement.data() : nullptr,
                              modules.tr.active ? modules.tr.ad.c.data() : nullptr,
                              modules.tr.active ? modules.tr.ad.nc : 0);
  }
  Banner("COMPUTATION ENDED");
  StartTiming(run.overall, kTimePost);
  if (run.runStatus < 0) WriteFailureOutputsHD(modules.hd, *modules.mesh);
  if (run.runStatus > 0) WriteCancelOutputsHD(modules.hd, *modules.mesh, n);
  CloseOutputsHD(modules.hd, *modules.mesh);
  if (run.runStatus < 0) WriteOutputsTR(modules.tr, modules.hd, *modules.mesh, -1);
  CloseOutputsTR(modules.tr, modules.hd, *modules.mesh);
  MergeOutputs(run, modules);
  PrintSummaryHD(modules.hd);
  PrintSummaryTR(modules.tr);
  PrintTimingsHD(modules.hd);
  PrintTimingsTR(modules.tr);
  StopTiming(run.overall, kTimePost);
}

[[noreturn]] void EndOfRun(RunControl& run) {
  if (run.gpuTiming > 0) PrintGpuTimingsHD();
  EndGpuStepHD();
  StopTiming(run.overall, kTimeTotal);
  PrintTimingTable(run.overall);
  Banner("Memory Usage");
  char mb[64];
  std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(PeakMemoryBytes()) / (1024.0 * 1024.0));
  if (run.gpu.active) {
    IndentedMessage("Peak memory usage CPU (MB) : %", mb);
    std::snprintf(mb, sizeof mb, "%.1f", run.gpu.peakMemoryMB);
    IndentedMessage("Peak memory usage GPU (MB) : %", mb);
    std::snprintf(mb, sizeof mb, "%.0f", run.gpu.bytesToDevicePerSubStep);
    IndentedMessage("Bytes to GPU per sub-step   : %", mb);
    std::snprintf(mb, sizeof mb, "%.0f", run.gpu.bytesFromDevicePerSubStep);
    IndentedMessage("Bytes from GPU per sub-step : %", mb);
  } else {
    IndentedMessage("Peak memory usage (MB) : %", mb);
  }
  IndentedMessage("Number of threads on CPU: %", omp_get_max_threads());
  if (run.gpu.active) PrintLine("  Double precision GPU calculations");
  ReleaseGpuDevices(run.gpu);
  PrintLine("");
  ProgressEnd();
  if (run.numProcesses > 1) {
    Banner("Communication");
    IndentedMessage("Halo data (s)          : %", FormatNumber(HaloSeconds()));
    IndentedMessage("Halo waiting (s)       : %", FormatNumber(HaloWaitSeconds()));
    IndentedMessage("Reductions (s)         : %", FormatNumber(ReductionSeconds()));
  }
  PrintLine(CompletionLine(run.runStatus));
  SkfCloseFile();
  LogClose();
  // "delete_logfile": the logs of the other processes go after a sound run.
  if (run.processId > 0 && run.deleteLogfile == 1 && run.runStatus == 0) std::remove(g_setup.logName.c_str());
  Stop(RunExitCode(run.runStatus));
}

}  // namespace

int RunExitCode(std::int32_t runStatus) { return runStatus < 0 ? 3 : 0; }

const char* CompletionLine(std::int32_t runStatus) {
  if (runStatus == 0) return "  Normal run completion";
  if (runStatus == 1) return "  Run cancelled by user";
  return "  Abnormal run completion";
}

namespace {
std::string UsageLine(const std::string& programName) {
  return "Usage: " + programName + " skf-file [-threads N] [-gpu N d1 .. dN]";
}
}  // namespace

std::string UsageText(const std::string& programName) {
  return UsageLine(programName) + "\n"
         "       " + programName + " --help | --version\n"
         "Runs the simulation the setup file (skf-file) describes; the log is written beside it\n"
         "with the extension .log.\n"
         "  -threads N         computation threads (0: OMP_NUM_THREADS, or every processor)\n"
         "  -gpu N d1 .. dN    GPU devices: one per process, the processes of a machine taking\n"
         "                     d1 .. dN in turn (builds with the CUDA runtime)\n"
         "  --help             this text\n"
         "  --version          the program's version\n"
         "Exit codes: 0 normal end or cancel, 1 fatal error, 3 abnormal run completion,\n"
         "the signal number after a signal.\n";
}

int ChooseThreads(const RunControl& run, std::string* source) {
  int n = run.maxThreads;
  const char* from = std::getenv("OMP_NUM_THREADS") != nullptr ? "OMP_NUM_THREADS"
                     : run.numProcesses > 1                    ? "the machine's processors shared by its processes"
                                                               : "all processors";
  if (run.threadsOption > 0) {
    n = run.threadsOption;
    from = "command line -threads";
  } else if (run.numberOfThreads > 0) {
    n = run.numberOfThreads;
    from = "SYSTEM number_of_threads";
  }
  if (n > run.numProcessors) n = run.numProcessors;
  if (n < 1) n = 1;
  if (source != nullptr) {
    *source = from;
    if (run.threadsOption > run.numProcessors || (run.threadsOption <= 0 && run.numberOfThreads > run.numProcessors))
      *source += ", at most the " + std::to_string(run.numProcessors) + " processors";
  }
  return n;
}

bool ReadCommandLine(RunControl& run, int argc, const char* const* argv, std::string& error) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && i < kMaxArguments; ++i) {
    const std::string a = argv[i] != nullptr ? argv[i] : "";
    if (i > 0 && a.rfind("//", 0) == 0) continue;
    args.push_back(a);
  }
  run.programName = args.empty() ? "tesselhd" : args[0];
  const std::string usage = UsageLine(run.programName);
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    run.showHelp = true;
    return true;
  }
  if (args.size() == 2 && args[1] == "--version") {
    run.showVersion = true;
    return true;
  }
  if (args.size() < 2 || args[1].empty()) {
    error = usage;
    return false;
  }
  if (args[1][0] == '-') {
    error = "The first argument must be the setup file, not the option " + args[1] + "\n" + usage;
    return false;
  }
  run.setupFile = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "-threads") {
      std::int32_t n = -1;
      if (i + 1 >= args.size() || !ParseInt(args[i + 1], n) || n < 0) {
        error = "-threads must be followed by a number of threads (0: the default)\n" + usage;
        return false;
      }
      run.threadsOption = n;
      ++i;
      continue;
    }
    if (args[i] != "-gpu") continue;
    std::int32_t count = 0;
    if (i + 1 >= args.size() || !ParseInt(args[i + 1], count) || count < 1) {
      error = "-gpu must be followed by a device count of at least 1\n" + usage;
      return false;
    }
    std::vector<std::int32_t> devices;
    for (std::int32_t k = 0; k < count; ++k) {
      std::int32_t device = 0;
      const std::size_t at = i + 2 + static_cast<std::size_t>(k);
      if (at >= args.size() || !ParseInt(args[at], device) || device < 0) {
        error = "-gpu " + std::to_string(count) + " must be followed by " + std::to_string(count) +
                " device numbers (integers from 0)\n" + usage;
        return false;
      }
      devices.push_back(device);
    }
    run.gpuCount = count;
    run.gpuDevices = devices;
    i += 1 + static_cast<std::size_t>(count);
  }
  return true;
}

void ReadSystemSection(RunControl& run) {
  run.streamLimit = 2048;
  int status = 0;
  SkfOpenSection("SYSTEM", &status);
  if (status == 0) {
    std::int32_t handles = 2048;
    if (SkfReadInt("MaxIOHandles", handles) == 0) {
      if (handles < 512 || handles > 2048) FatalError("MaxIOHandles must be between 512 - 2048 !");
      run.streamLimit = handles;
    }
    SkfReadInt("number_of_threads", run.numberOfThreads, 0);
    if (run.numberOfThreads < 0)
      FatalError("SYSTEM: number_of_threads must be 0 (the default) or a number of threads, not " +
                 std::to_string(run.numberOfThreads));
    SkfCloseSection();
  }
  SetOpenFileLimit(run.streamLimit);
}

void ReadTimeSection(RunControl& run) {
  static const std::int32_t kDefaultStart[6] = {2004, 1, 1, 0, 0, 0};
  SkfOpenSection("TIME");
  SkfReadIntList("start_time", run.startTime, 6, kDefaultStart);
  if (const SkfKeyword* k = SkfFindKeyword("start_time"); k != nullptr && skfGetNoParams(k) != 6)
    FatalError("TIME: start_time needs 6 values (year, month, day, hour, minute, second), not " +
               std::to_string(skfGetNoParams(k)));
  SkfReadDouble("time_step_interval", run.timeStep, 30.0);
  SkfReadInt("number_of_time_steps", run.numTimeSteps, 100);
  SkfCloseSection();
  run.startStep = 0;

  CalendarDate start;
  start.year = run.startTime[0];
  start.month = run.startTime[1];
  start.day = run.startTime[2];
  start.hour = run.startTime[3];
  start.minute = run.startTime[4];
  start.second = run.startTime[5];
  if (!IsValidCalendarDate(start))
    FatalError("TIME: start_time " + DateText(run.startTime) + " is not a valid date and time");
  if (!std::isfinite(run.timeStep) || run.timeStep <= 0.0)
    FatalError("TIME: time_step_interval must be a positive number of seconds, not " +
               FormatNumber(run.timeStep));
  if (run.numTimeSteps < 0)
    FatalError("TIME: number_of_time_steps must not be negative, not " +
               std::to_string(run.numTimeSteps));
  run.startDate = MakeDateTime(start);
  const double period = run.numTimeSteps * run.timeStep;
  const DateTime last = MakeDateTime(CalendarDate{9999, 12, 31, 23, 59, 59.0});
  if (!(period <= DiffSeconds(last, run.startDate)))
    FatalError("TIME: the simulation period of " + std::to_string(run.numTimeSteps) + " steps of " +
               FormatNumber(run.timeStep) + " s ends after the year 9999");
  run.endDate = AddSeconds(run.startDate, period);
  IndentedMessage("Simulation period: %", FormatDateTime(run.startDate) + " - " + FormatDateTime(run.endDate));
}

void ReadModuleSelection(RunControl& run) {
  SkfOpenSection("MODULE_SELECTION");
  SkfReadInt("mode_of_hydrodynamic_module", run.modeHD, 2);
  SkfReadInt("hydrodynamic_features", run.hydrodynamicFeatures, 1);
  SkfReadInt("mode_of_transport_module", run.modeTR, 0);
  if (run.hydrodynamicFeatures == 1) {
    SkfReadInt("mode_of_mud_transport_module", run.modeMT, 0);
    SkfReadInt("mode_of_sand_transport_module", run.modeST, 0);
  } else {
    run.modeMT = 0;
    run.modeST = 0;
  }
  SkfReadInt("mode_of_eco_lab_module", run.modeEL, 0);
  SkfCloseSection();

  if (run.modeHD == 0) FatalError("The Hydrodynnamic module must be included");
  if (run.modeHD != 1 && run.modeHD != 2)
    FatalError("MODULE_SELECTION: mode_of_hydrodynamic_module must be 1 or 2, not " +
               std::to_string(run.modeHD));
  CheckModuleMode("mode_of_transport_module", run.modeTR);
  CheckModuleMode("mode_of_mud_transport_module", run.modeMT);
  CheckModuleMode("mode_of_sand_transport_module", run.modeST);
  CheckModuleMode("mode_of_eco_lab_module", run.modeEL);
  RefuseMissingModule("Mud transport module", run.modeMT);
  RefuseMissingModule("Sand transport module", run.modeST);
  RefuseMissingModule("Ecology module", run.modeEL);
}

namespace {

// A run over several processes: the partition (computed by the master, broadcast), this
// process's sub-domain in place of the whole mesh, the logs of the sub-domains and the
// exchange hooks of the solvers. The settings are read on every process so the setup file's
// unread-keyword report stays the same.
void SetupSubDomains(const RunControl& run, const DomainSettings& domain) {
  const int np = run.numProcesses;
  SkfOpenSection("DOMAIN");
  const PartitionSettings settings = ReadPartitionSettings(np, domain.numDimensions);
  SkfCloseSection();
  if (np <= 1) return;
  if (g_meshTable.numMeshes != 1)
    FatalError("DOMAIN: a run over several processes computes on one mesh (number_of_meshes " +
               std::to_string(g_meshTable.numMeshes) + ")");
  MeshData& whole = g_meshTable.meshes[0];
  std::vector<std::int32_t> part;
  if (run.processId == 0) {
    if (whole.elements.numElements < np)
      FatalError("The mesh has " + std::to_string(whole.elements.numElements) + " elements, fewer than the " +
                 std::to_string(np) + " processes: every process needs at least one element");
    part = PartitionElements(whole, settings, np, g_machines);
    const std::string fault = CheckPartition(part, np);
    if (!fault.empty()) FatalError(fault);
    if (settings.smallMaster == 1 && settings.type != kPartitionCurve) ApplySmallMaster(part, np);
    if (settings.writePartitioning > 0) WritePartitioning(whole, part, settings.partitionFile);
  }
  CommBroadcast(part);
  MeshData local;
  try {
    BuildSubDomain(whole, part, run.processId, np, settings.haloType, local, g_subDomain);
  } catch (const MeshError& e) {
    FatalError(e.what());
  }
  whole = std::move(local);
  SetOutputGlobalNumbers(g_subDomain.globalElement, g_subDomain.globalNode);
  PrintLine("");
  IndentedMessage("Number of partitions: %", np);
  const std::vector<std::int64_t> sizes = PartitionSizes(part, np);
  const std::vector<std::int64_t> totals = CommAllGather(whole.elements.numElements);
  for (int p = 0; p < np; ++p)
    PrintLine(MeshLogLine("Partition " + std::to_string(p + 1) + " (elements int./total)",
                          std::to_string(sizes[static_cast<std::size_t>(p)]) + " / " +
                              std::to_string(totals[static_cast<std::size_t>(p)])));
  PrintLine("");
  for (const std::string& line : MeshInformationLines(whole, true)) PrintLine(line);
  PrintLine("");
  for (const std::string& line : HaloInformationLines(whole, g_subDomain)) PrintLine(line);
  if (settings.writePartitioning > 1) {
    const std::string name = settings.partitionFile.substr(0, settings.partitionFile.rfind('.')) + "_p" +
                             std::to_string(run.processId) + ".vdsu";
    std::vector<std::int32_t> own(static_cast<std::size_t>(whole.elements.numElements) + 1, run.processId + 1);
    for (std::int32_t e = whole.elements.numInternal + 1; e <= whole.elements.numElements; ++e)
      own[static_cast<std::size_t>(e)] = part[static_cast<std::size_t>(g_subDomain.globalElement[static_cast<std::size_t>(e)])];
    WritePartitioning(whole, own, name);
  }
  InstallExchangeHooks(g_subDomain);
}

void RunAll(RunControl& run, Modules& modules, int argc, const char* const* argv) {
  // 3. Signals, command line, setup file and log.
  std::string error;
  if (!ReadCommandLine(run, argc, argv, error)) StopWithMessage(error);
  if (run.showHelp) {
    WriteConsole(UsageText(run.programName), true, false);
    Stop(0);
  }
  if (run.showVersion) {
    WriteConsole(std::string("tesselhd (Tavrin FM) ") + TAVRIN_VERSION + "\n", true, false);
    Stop(0);
  }
  // Only regular files are setup files: a pipe or a device would block or never end.
  if (!IsRegularFile(run.setupFile, &error))
    StopWithMessage(run.programName + ": Unable to open " + run.setupFile + " (" + error + ")");
  // One run per log and results: the lock is taken before the log is created.
  std::string staleLock;
  if (run.processId < 1) AcquireRunLock(RunLockName(run.setupFile), &staleLock);
  int status = 0;
  SkfOpenFile(run.setupFile, true, &status);
  if (status != 0) StopWithMessage(run.programName + ": Unable to open " + run.setupFile);
  if (!staleLock.empty()) Warning(staleLock);

  // 5-6. Set-up threads, timings, progress.
  SetThreads(run, 2, run.threadsOption > 0 ? run.threadsOption : run.maxThreads);
  CreateTimingTable(run.overall, "Overall", 4);
  AddTiming(run.overall, kTimePre, "Pre-processing");
  AddTiming(run.overall, kTimeCalc, "Calculation");
  AddTiming(run.overall, kTimePost, "Post-processing");
  AddTiming(run.overall, kTimeTotal, "Total");
  StartTiming(run.overall, kTimeTotal);
  StartTiming(run.overall, kTimePre);
  if (run.processId < 1) ProgressInit(g_setup.logName);

  // 8. The file is parsed once: the second load reuses the loaded tree.
  SkfOpenFile(run.setupFile, false, &status);
  if (status != 0) FatalError("Unable to open Tavrin FM setup file");
  SkfOpenTarget("TesselHD");

  // 9. GPU devices: one per process, chosen by its rank on its machine.
  if (run.gpuCount > 0) {
    ProcessPlacementGpu placement;
    placement.processId = run.processId;
    placement.processes = run.numProcesses;
    placement.host = run.processorName;
    const int rank = std::max(0, run.processId);
    for (int k = 0; k < static_cast<int>(g_machines.size()); ++k) {
      if (g_machines[static_cast<std::size_t>(k)] != run.processorName) continue;
      if (k < rank) ++placement.rankOnNode;
      if (k != rank) ++placement.processesOnNode;
    }
    SetupGpuDevices(run.gpu, run.gpuDevices, placement);
  }

  // 10-11. Root keywords and "SYSTEM".
  if (run.processId >= 0) {
    SkfReadInt("delete_logfile", run.deleteLogfile, 1);
    SkfReadInt("merge_data_default", run.mergeDataDefault, 2);
    if (run.processId == 0) SetOutputMergeDefault(run.mergeDataDefault);
  } else {
    run.deleteLogfile = 0;
  }
  SkfReadInt("GPU_timing", run.gpuTiming, 2);
  ReadSystemSection(run);
  // 4. Run information, now that the thread count is known.
  run.computeThreads = ChooseThreads(run, &run.threadsSource);
  PrintRunInformation(run);

  // 13-16. "TIME", "DOMAIN" (read with the mesh), "MODULE_SELECTION", computation threads.
  ReadTimeSection(run);
  DomainSettings domain;
  SetupSpaceDiscretization(domain);
  run.numDimensions = domain.numDimensions;
  if (domain.numDimensions == 3) StopLayeredRun(domain);
  SetupSubDomains(run, domain);
  ReadModuleSelection(run);
  SetThreads(run, run.computeThreads, run.computeThreads);

  // 18. Modules in their fixed order.
  SetupModules(run, modules);
  StopTiming(run.overall, kTimePre);

  PrepareLoop(run, modules);
  RunTimeLoop(run, modules);
  EndOfRun(run);
}

}  // namespace

void RunTesselHD(int argc, const char* const* argv) {
  PreferPassiveWaits(argv);
  RunControl run;
  Modules modules;

  // 1-2. Floating-point control; processes. The message library starts only under a launcher
  // (mpirun): a run started on its own is a single-process run exactly as without MPI.
  SetDenormalsFlushToZero();
  run.processId = -1;
  run.numProcesses = 1;
  if (LaunchedByMpi()) {
    int ac = argc;
    char** av = const_cast<char**>(argv);
    if (InitComm(&ac, &av) && CommSize() > 1) {
      run.processId = CommRank();
      run.numProcesses = CommSize();
    }
  }
  g_log.processId = run.processId;
  g_log.numProcesses = run.numProcesses;
  g_machines = CommProcessorNames();
  run.processorName = CommProcessorName();
  run.numProcessors = NumberOfProcessors();
  run.maxThreads = omp_get_max_threads();
  // Processes sharing a machine share its processors, unless OMP_NUM_THREADS says otherwise.
  if (run.numProcesses > 1 && std::getenv("OMP_NUM_THREADS") == nullptr) {
    const long long onMachine = std::count(g_machines.begin(), g_machines.end(), run.processorName);
    run.maxThreads = std::max(1, run.numProcessors / static_cast<int>(std::max(1LL, onMachine)));
  }
  InstallSignalHandlers();
  // Whatever escapes the run, here or from a parallel region, ends it as a fatal error.
  InstallTerminateHandler();
  try {
    RunAll(run, modules, argc, argv);
  } catch (...) {
    FatalErrorFromException(std::current_exception());
  }
}
