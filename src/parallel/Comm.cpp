/*
 * Carries the halo exchange, reductions, broadcasts and group sums of a parallel run over MPI, and
 * times them. All exchanges share one set of buffers and requests kept between calls, so each
 * exchange first finishes any half-done exchange (BeginArrays without FinishArrays) and then waits
 * for the previous sends before it reuses their buffers. A begun exchange is recorded in g_open,
 * which FinishArrays unpacks from. Without TAVRIN_MPI each call returns the local value or does
 * nothing. InitComm must run before anything else, and InstallExchangeHooks points the solvers'
 * hooks at these calls for one sub-domain.
 */
#include "parallel/Comm.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/Termination.h"
#include "platform/ExchangeHooks.h"
#include "platform/System.h"

#ifdef TAVRIN_MPI
// Keeps mpi.h from pulling in the C++ bindings of either library, so only the C interface is used.
#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>
#endif

namespace {

bool g_started = false;
// Rank 0 of 1 process until InitComm reads the real values, so CommRank and CommSize give these
// without MPI.
int g_rank = 0, g_size = 1;
// Accumulated by every exchange and reduction until ResetCommSeconds; the wait time is a part of
// the halo time, never added on its own.
double g_haloSeconds = 0.0, g_haloWaitSeconds = 0.0, g_reductionSeconds = 0.0;
bool g_haloSync = false;
bool g_haloOverlap = true;  // TAVRIN_HALO_OVERLAP=0: stages exchange after all their work

#ifdef TAVRIN_MPI
// The check every call goes through: an error code becomes a fatal error with the library's
// text (trimmed).
void Check(int code) {
  if (code == MPI_SUCCESS) return;
  // The buffer is zeroed and the length is clamped to 0..1023, so a failing MPI_Error_string or an
  // overlong length still gives a bounded string.
  char text[1024] = {};
  int length = 0;
  if (MPI_Error_string(code, text, &length) != MPI_SUCCESS) length = 0;
  std::string message(text, static_cast<std::size_t>(std::clamp(length, 0, 1023)));
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.front()))) message.erase(0, 1);
  // An error whose text trims to nothing is reported by its numeric code instead.
  FatalError(message.empty() ? "MPI error " + std::to_string(code) : message);
}

// Send and receive buffers of the exchange, kept between calls, and the requests: one receive
// and one send per neighbour. An exchange returns once its receives are complete; its sends may
// still travel (the partner takes them when it next waits), and every exchange first completes
// the sends of the previous one before it reuses their buffers.
struct ExchangeBuffers {
  // One send and one receive byte buffer per neighbour, resized to each exchange's payload and
  // reused across calls.
  std::vector<std::vector<char>> send, receive;
  std::vector<MPI_Request> receives, sends;
};
ExchangeBuffers g_buffers;

// An exchange begun and not yet finished: what its finish unpacks into.
struct OpenExchange {
  // Non-null exactly while an exchange is begun and not yet finished.
  const SubDomain* sd = nullptr;
  std::int32_t* flags = nullptr;
  std::vector<double*> arrays;
};
OpenExchange g_open;

// Before an exchange when its waiting is to be told apart from its transfer
// (TAVRIN_HALO_SYNC=1): a barrier takes up the neighbours' lateness, so that what the
// exchange itself then takes is the transfer. Off by default: the barrier costs a round trip.
double SyncForTiming() {
  if (!g_haloSync) return 0.0;
  const double t0 = omp_get_wtime();
  // Every process calls this at the same point of each exchange when sync is on; returning 0
  // otherwise keeps the callers' timing sums unchanged.
  Check(MPI_Barrier(MPI_COMM_WORLD));
  return omp_get_wtime() - t0;
}

// The sends of the previous exchange, before their buffers are reused (normally long done).
void CompleteSends() {
  ExchangeBuffers& b = g_buffers;
  if (b.sends.empty()) return;
  const double t0 = omp_get_wtime();
  Check(MPI_Waitall(static_cast<int>(b.sends.size()), b.sends.data(), MPI_STATUSES_IGNORE));
  // Clearing marks the sends done, so a second call or EndComm does not wait on them again.
  b.sends.clear();
  const double waited = omp_get_wtime() - t0;
  g_haloWaitSeconds += waited;
  g_haloSeconds += waited;
}

// Declared ahead because BeforeExchange finishes an open exchange before FinishArrays is defined.
void FinishArrays();

// Everything before a new exchange: an open one finished, the last sends completed.
void BeforeExchange() {
  // An open exchange is finished before any new one, because both use the same buffers and request
  // arrays.
  if (g_open.sd != nullptr) FinishArrays();
  CompleteSends();
}

// Exchanges `per` values of type T per element, where `first` is the address of element 1. An
// element number e maps to offset (e - 1) * per, so with per = 3 element 5 starts at first[12].
template <class T>
void Exchange(const SubDomain& sd, T* first, int per, MPI_Datatype type) {
  BeforeExchange();
  // Every process takes part in the barrier, with neighbours or without.
  const double t0 = omp_get_wtime();
  const double late = SyncForTiming();
  const std::size_t nb = sd.neighbours.size();
  // With no neighbours this process still took part in the barrier, so that time counts as
  // waiting.
  if (nb == 0) {
    g_haloWaitSeconds += late;
    g_haloSeconds += omp_get_wtime() - t0;
    return;
  }
  ExchangeBuffers& b = g_buffers;
  b.send.resize(nb);
  b.receive.resize(nb);
  // Requests are reset to null each exchange so a Waitall over them never touches a handle of an
  // earlier exchange.
  b.receives.assign(nb, MPI_REQUEST_NULL);
  b.sends.assign(nb, MPI_REQUEST_NULL);
  const std::size_t p = static_cast<std::size_t>(per);
  for (std::size_t i = 0; i < nb; ++i) {
    const HaloNeighbour& n = sd.neighbours[i];
    b.send[i].resize(n.send.size() * p * sizeof(T));
    b.receive[i].resize(n.receive.size() * p * sizeof(T));
    T* out = reinterpret_cast<T*>(b.send[i].data());
    for (std::size_t k = 0; k < n.send.size(); ++k)
      std::memcpy(out + k * p, first + static_cast<std::size_t>(n.send[k] - 1) * p, p * sizeof(T));
    // Messages are tagged with the sender's rank: the receive expects the neighbour's rank as tag
    // and the send uses this rank, so both sides match without knowing the other's order.
    Check(MPI_Irecv(b.receive[i].data(), static_cast<int>(n.receive.size() * p), type, n.rank, n.rank,
                    MPI_COMM_WORLD, &b.receives[i]));
    Check(MPI_Isend(b.send[i].data(), static_cast<int>(n.send.size() * p), type, n.rank, g_rank,
                    MPI_COMM_WORLD, &b.sends[i]));
  }
  const double t1 = omp_get_wtime();
  Check(MPI_Waitall(static_cast<int>(nb), b.receives.data(), MPI_STATUSES_IGNORE));
  // With sync on, the barrier time stands for the waiting and the receive wait counts as transfer;
  // otherwise the receive wait itself is the waiting.
  g_haloWaitSeconds += g_haloSync ? late : omp_get_wtime() - t1;
  for (std::size_t i = 0; i < nb; ++i) {
    const HaloNeighbour& n = sd.neighbours[i];
    const T* in = reinterpret_cast<const T*>(b.receive[i].data());
    for (std::size_t k = 0; k < n.receive.size(); ++k)
      std::memcpy(first + static_cast<std::size_t>(n.receive[k] - 1) * p, in + k * p, p * sizeof(T));
  }
  g_haloSeconds += omp_get_wtime() - t0;
}

// The first half of an exchange of `count` element arrays and, where `flags` is given, one
// integer array before them (sent as doubles, which hold every 32-bit integer exactly), in one
// message per neighbour: the receives posted, the sent elements packed and sent.
void BeginArrays(const SubDomain& sd, std::int32_t* flags, double* const* arrays, int count) {
  BeforeExchange();
  const double t0 = omp_get_wtime();
  const double late = SyncForTiming();
  // The barrier time is always counted as waiting here; FinishArrays adds its receive wait only
  // when sync is off, so it is not counted twice.
  g_haloWaitSeconds += late;
  const std::size_t nb = sd.neighbours.size();
  // Nothing to send: g_open stays empty, so a later FinishArrays returns at once.
  if (nb == 0 || (count <= 0 && flags == nullptr)) {
    g_haloSeconds += omp_get_wtime() - t0;
    return;
  }
  ExchangeBuffers& b = g_buffers;
  b.send.resize(nb);
  b.receive.resize(nb);
  b.receives.assign(nb, MPI_REQUEST_NULL);
  b.sends.assign(nb, MPI_REQUEST_NULL);
  const std::size_t f = flags != nullptr ? 1 : 0;
  const std::size_t c = static_cast<std::size_t>(std::max(count, 0));
  const std::size_t w = f + c;
  for (std::size_t i = 0; i < nb; ++i) {
    const HaloNeighbour& n = sd.neighbours[i];
    b.receive[i].resize(n.receive.size() * w * sizeof(double));
    // The receives are posted before anything is packed, so neighbours' messages that arrive early
    // can go straight into their buffers.
    Check(MPI_Irecv(b.receive[i].data(), static_cast<int>(n.receive.size() * w), MPI_DOUBLE, n.rank, n.rank,
                    MPI_COMM_WORLD, &b.receives[i]));
  }
  for (std::size_t i = 0; i < nb; ++i) {
    const HaloNeighbour& n = sd.neighbours[i];
    b.send[i].resize(n.send.size() * w * sizeof(double));
    double* out = reinterpret_cast<double*>(b.send[i].data());
    for (std::size_t k = 0; k < n.send.size(); ++k) {
      const std::int32_t e = n.send[k];
      if (f != 0) out[k * w] = static_cast<double>(flags[e]);
      for (std::size_t a = 0; a < c; ++a) out[k * w + f + a] = arrays[a][e];
    }
    Check(MPI_Isend(b.send[i].data(), static_cast<int>(n.send.size() * w), MPI_DOUBLE, n.rank, g_rank,
                    MPI_COMM_WORLD, &b.sends[i]));
  }
  // Only pointers are kept, so the flag array and every array must stay alive and unchanged in
  // their sent entries until the finish.
  g_open.sd = &sd;
  g_open.flags = flags;
  g_open.arrays.assign(arrays, arrays + c);
  g_haloSeconds += omp_get_wtime() - t0;
}

// The second half: waits for the neighbours' messages and writes them into the halo in list
// order.
void FinishArrays() {
  if (g_open.sd == nullptr) return;
  const SubDomain& sd = *g_open.sd;
  // Cleared before waiting, so BeforeExchange and a second finish both see no open exchange from
  // here on.
  g_open.sd = nullptr;
  const double t0 = omp_get_wtime();
  ExchangeBuffers& b = g_buffers;
  const std::size_t nb = sd.neighbours.size();
  Check(MPI_Waitall(static_cast<int>(nb), b.receives.data(), MPI_STATUSES_IGNORE));
  const double waited = omp_get_wtime() - t0;
  if (!g_haloSync) g_haloWaitSeconds += waited;
  std::int32_t* flags = g_open.flags;
  const std::size_t f = flags != nullptr ? 1 : 0;
  const std::size_t c = g_open.arrays.size();
  const std::size_t w = f + c;
  double* const* arrays = g_open.arrays.data();
  for (std::size_t i = 0; i < nb; ++i) {
    const HaloNeighbour& n = sd.neighbours[i];
    const double* in = reinterpret_cast<const double*>(b.receive[i].data());
    for (std::size_t k = 0; k < n.receive.size(); ++k) {
      const std::int32_t e = n.receive[k];
      // The flags went out as doubles converted from int32, so converting back gives the same
      // integer.
      if (f != 0) flags[e] = static_cast<std::int32_t>(in[k * w]);
      for (std::size_t a = 0; a < c; ++a) arrays[a][e] = in[k * w + f + a];
    }
  }
  g_haloSeconds += omp_get_wtime() - t0;
}

// Begin and finish back to back, with no work in between.
void ExchangeArrays(const SubDomain& sd, std::int32_t* flags, double* const* arrays, int count) {
  BeginArrays(sd, flags, arrays, count);
  FinishArrays();
}

template <class T>
T AllReduce(T value, MPI_Datatype type, MPI_Op op) {
  // A single process skips the library call and the timing.
  if (g_size <= 1) return value;
  const double t0 = omp_get_wtime();
  T out{};
  Check(MPI_Allreduce(&value, &out, 1, type, op, MPI_COMM_WORLD));
  g_reductionSeconds += omp_get_wtime() - t0;
  return out;
}

// Gives EndComm the shape g_beforeExit expects; InitComm installs it.
void BeforeExit(int code) { EndComm(code); }
#endif

}  // namespace

bool InitComm(int* argc, char*** argv) {
#ifdef TAVRIN_MPI
  int initialised = 0;
  // A library already started elsewhere is not started again, but it is still configured below.
  MPI_Initialized(&initialised);
  if (!initialised) {
    int provided = 0;
    // Funneled threading: only the thread that started the library may make MPI calls, while
    // OpenMP threads do the work.
    if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return false;
  }
  // Errors come back as codes, which Check turns into the engine's fatal error.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  g_started = true;
  const char* sync = std::getenv("TAVRIN_HALO_SYNC");
  // Only the exact value "1" turns the sync barrier on; only the exact value "0" below turns
  // overlap off.
  g_haloSync = sync != nullptr && std::string(sync) == "1";
  const char* overlap = std::getenv("TAVRIN_HALO_OVERLAP");
  g_haloOverlap = overlap == nullptr || std::string(overlap) != "0";
  Check(MPI_Comm_rank(MPI_COMM_WORLD, &g_rank));
  Check(MPI_Comm_size(MPI_COMM_WORLD, &g_size));
  g_beforeExit = BeforeExit;
  return true;
#else
  (void)argc;
  (void)argv;
  return false;
#endif
}

bool CommActive() { return g_started && g_size > 1; }
int CommRank() { return g_rank; }
int CommSize() { return g_size; }

std::string CommProcessorName() {
#ifdef TAVRIN_MPI
  if (g_started) {
    char name[MPI_MAX_PROCESSOR_NAME + 1] = {};
    int length = 0;
    Check(MPI_Get_processor_name(name, &length));
    // A negative length from the library gives an empty name.
    return std::string(name, static_cast<std::size_t>(std::max(length, 0)));
  }
#endif
  return ProcessorName();
}

std::vector<std::string> CommProcessorNames() {
  const std::string own = CommProcessorName();
#ifdef TAVRIN_MPI
  if (CommActive()) {
    constexpr int kWidth = 256;
    char mine[kWidth] = {};
    // The buffer is zeroed and at most 255 characters are copied, so every slot ends in a zero
    // byte and a longer name is cut to 255 characters.
    std::strncpy(mine, own.c_str(), kWidth - 1);
    std::vector<char> all(static_cast<std::size_t>(kWidth) * static_cast<std::size_t>(g_size));
    Check(MPI_Allgather(mine, kWidth, MPI_CHAR, all.data(), kWidth, MPI_CHAR, MPI_COMM_WORLD));
    std::vector<std::string> names;
    // Each name is read from its 256-byte slot up to its first zero byte.
    for (int r = 0; r < g_size; ++r) names.emplace_back(all.data() + static_cast<std::size_t>(r) * kWidth);
    return names;
  }
#endif
  return {own};
}

void EndComm(int code) {
#ifdef TAVRIN_MPI
  if (!g_started) return;
  g_started = false;
  // Codes other than 0 and 3 abort the whole job at once, because the other processes may never
  // reach the barrier below. On one process the normal shut-down runs whatever the code.
  if (g_size > 1 && code != 0 && code != 3) {
    MPI_Abort(MPI_COMM_WORLD, code);
    return;
  }
  // Outstanding sends are completed before the barrier and finalize, so the library is not shut
  // down with requests still pending.
  if (g_buffers.sends.size() > 0) MPI_Waitall(static_cast<int>(g_buffers.sends.size()), g_buffers.sends.data(),
                                              MPI_STATUSES_IGNORE);
  g_buffers.sends.clear();
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Finalize();
#else
  (void)code;
#endif
}

void ExchangeElements(const SubDomain& sd, double* first, int perElement) {
#ifdef TAVRIN_MPI
  if (CommActive()) Exchange(sd, first, perElement, MPI_DOUBLE);
#else
  (void)sd, (void)first, (void)perElement;
#endif
}

void ExchangeElements(const SubDomain& sd, std::int32_t* first, int perElement) {
#ifdef TAVRIN_MPI
  if (CommActive()) Exchange(sd, first, perElement, MPI_INT32_T);
#else
  (void)sd, (void)first, (void)perElement;
#endif
}

void ExchangeElementArrays(const SubDomain& sd, double* const* arrays, int count) {
  // The flag-free form is the flagged form with no flag array.
  ExchangeElementArrays(sd, nullptr, arrays, count);
}

void ExchangeElementArrays(const SubDomain& sd, std::int32_t* flags, double* const* arrays, int count) {
#ifdef TAVRIN_MPI
  if (CommActive()) ExchangeArrays(sd, flags, arrays, count);
#else
  (void)sd, (void)flags, (void)arrays, (void)count;
#endif
}

void BeginElementArrays(const SubDomain& sd, std::int32_t* flags, double* const* arrays, int count) {
#ifdef TAVRIN_MPI
  if (CommActive()) BeginArrays(sd, flags, arrays, count);
#else
  (void)sd, (void)flags, (void)arrays, (void)count;
#endif
}

void FinishElementArrays() {
#ifdef TAVRIN_MPI
  // Also a no-op on one process, where BeginElementArrays opened nothing.
  if (CommActive()) FinishArrays();
#endif
}

std::vector<std::int32_t> SentElements(const SubDomain& sd) {
  std::vector<std::int32_t> sent;
  // An element sent to several neighbours appears once, so the result is the sorted union of all
  // send lists.
  for (const HaloNeighbour& n : sd.neighbours) sent.insert(sent.end(), n.send.begin(), n.send.end());
  std::sort(sent.begin(), sent.end());
  sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
  return sent;
}

double HaloSeconds() { return g_haloSeconds; }
double HaloWaitSeconds() { return g_haloWaitSeconds; }
double ReductionSeconds() { return g_reductionSeconds; }
void ResetCommSeconds() { g_haloSeconds = g_haloWaitSeconds = g_reductionSeconds = 0.0; }

double CommMinimum(double value) {
#ifdef TAVRIN_MPI
  if (!CommActive()) return value;
  // (value, not-NaN flag): the minimum of the flags finds a NaN anywhere.
  double in[2] = {std::isnan(value) ? std::numeric_limits<double>::infinity() : value,
                  std::isnan(value) ? 0.0 : 1.0};
  double out[2] = {0.0, 0.0};
  const double t0 = omp_get_wtime();
  Check(MPI_Allreduce(in, out, 2, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD));
  g_reductionSeconds += omp_get_wtime() - t0;
  return out[1] == 0.0 ? std::numeric_limits<double>::quiet_NaN() : out[0];
#else
  return value;
#endif
}

double CommMaximum(double value) {
#ifdef TAVRIN_MPI
  return CommActive() ? AllReduce(value, MPI_DOUBLE, MPI_MAX) : value;
#else
  return value;
#endif
}

double CommSum(double value) {
#ifdef TAVRIN_MPI
  return CommActive() ? AllReduce(value, MPI_DOUBLE, MPI_SUM) : value;
#else
  return value;
#endif
}

std::int64_t CommMaximum(std::int64_t value) {
#ifdef TAVRIN_MPI
  return CommActive() ? AllReduce(value, MPI_INT64_T, MPI_MAX) : value;
#else
  return value;
#endif
}

std::int64_t CommSum(std::int64_t value) {
#ifdef TAVRIN_MPI
  return CommActive() ? AllReduce(value, MPI_INT64_T, MPI_SUM) : value;
#else
  return value;
#endif
}

void CommBroadcast(std::vector<std::int32_t>& values) {
#ifdef TAVRIN_MPI
  if (!CommActive()) return;
  std::int32_t n = static_cast<std::int32_t>(values.size());
  // The length goes first so that other ranks can resize before the data arrives; an empty vector
  // sends no second message.
  Check(MPI_Bcast(&n, 1, MPI_INT32_T, 0, MPI_COMM_WORLD));
  values.resize(static_cast<std::size_t>(n));
  if (n > 0) Check(MPI_Bcast(values.data(), n, MPI_INT32_T, 0, MPI_COMM_WORLD));
#else
  (void)values;
#endif
}

void CommBroadcast(std::int32_t& value) {
#ifdef TAVRIN_MPI
  if (CommActive()) Check(MPI_Bcast(&value, 1, MPI_INT32_T, 0, MPI_COMM_WORLD));
#else
  (void)value;
#endif
}

void CommGroupSum(const std::vector<int>& group, std::vector<double>& values) {
#ifdef TAVRIN_MPI
  if (!CommActive() || group.size() <= 1) return;
  const int n = static_cast<int>(values.size());
  // One slot per group member, filled from that member's message or, for this rank, from its own
  // values.
  std::vector<std::vector<double>> theirs(group.size(), std::vector<double>(values.size()));
  std::vector<MPI_Request> requests;
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (group[i] == g_rank) continue;
    requests.emplace_back();
    Check(MPI_Irecv(theirs[i].data(), n, MPI_DOUBLE, group[i], group[i], MPI_COMM_WORLD, &requests.back()));
    requests.emplace_back();
    Check(MPI_Isend(values.data(), n, MPI_DOUBLE, group[i], g_rank, MPI_COMM_WORLD, &requests.back()));
  }
  // Sends and receives are all waited on here, since `values` is both read by the sends and
  // replaced after.
  Check(MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE));
  for (std::size_t i = 0; i < group.size(); ++i)
    if (group[i] == g_rank) theirs[i] = values;
  std::vector<double> total(values.size(), 0.0);
  // Adding the slots in group order rather than arrival order gives every member the same
  // rounding.
  for (std::size_t i = 0; i < group.size(); ++i)
    for (std::size_t k = 0; k < values.size(); ++k) total[k] += theirs[i][k];
  values = std::move(total);
#else
  (void)group, (void)values;
#endif
}

std::vector<std::int64_t> CommAllGather(std::int64_t value) {
  // Without an active library, each of the g_size entries holds the local value, which is one
  // entry on a single process.
  std::vector<std::int64_t> all(static_cast<std::size_t>(g_size), value);
#ifdef TAVRIN_MPI
  if (CommActive()) Check(MPI_Allgather(&value, 1, MPI_INT64_T, all.data(), 1, MPI_INT64_T, MPI_COMM_WORLD));
#endif
  return all;
}

std::vector<double> CommAllGather(const double* mine, int count) {
  std::vector<double> all(mine, mine + count);
#ifdef TAVRIN_MPI
  if (CommActive()) {
    // Resized only when active: rank r's count values land at all[r * count].
    all.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(g_size));
    Check(MPI_Allgather(mine, count, MPI_DOUBLE, all.data(), count, MPI_DOUBLE, MPI_COMM_WORLD));
  }
#endif
  return all;
}

namespace {
const SubDomain* g_exchangeSubDomain = nullptr;
}  // namespace

const SubDomain* ExchangeSubDomain() { return g_exchangeSubDomain; }

void InstallExchangeHooks(const SubDomain& sd) {
  // Hooks are reset first, so a single-process run keeps the empty hooks and a null sub-domain.
  g_exchange = ExchangeHooks{};
  g_exchangeSubDomain = nullptr;
  if (!CommActive()) return;
  const SubDomain* s = &sd;
  g_exchangeSubDomain = s;
  g_exchange.elements = [s](double* first, int per) { ExchangeElements(*s, first, per); };
  g_exchange.elementsInt = [s](std::int32_t* first, int per) { ExchangeElements(*s, first, per); };
  g_exchange.elementArrays = [s](double* const* arrays, int count) { ExchangeElementArrays(*s, arrays, count); };
  g_exchange.flagsAndArrays = [s](std::int32_t* flags, double* const* arrays, int count) {
    ExchangeElementArrays(*s, flags, arrays, count);
  };
  g_exchange.beginFlagsAndArrays = [s](std::int32_t* flags, double* const* arrays, int count) {
    BeginElementArrays(*s, flags, arrays, count);
  };
  g_exchange.finish = [] { FinishElementArrays(); };
  // Without the sent elements the stages compute everything before they exchange.
  if (g_haloOverlap) g_exchange.sentElements = [s] { return SentElements(*s); };
  g_exchange.minimum = [](double v) { return CommMinimum(v); };
  g_exchange.maximum = [](double v) { return CommMaximum(v); };
  g_exchange.sum = [](double v) { return CommSum(v); };
  g_exchange.maximumInt = [](std::int64_t v) { return CommMaximum(v); };
  g_exchange.sumInt = [](std::int64_t v) { return CommSum(v); };
  g_exchange.gather = [](const double* mine, int count) { return CommAllGather(mine, count); };
}
