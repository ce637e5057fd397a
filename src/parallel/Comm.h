// Messages between the processes of a run: start-up and shut-down, the halo exchange of
// element arrays, reductions, broadcasts and group sums. Every call to the message library goes
// through a check that turns its error code into a fatal error with the library's own text.
//
// Without MPI (or with one process) every exchange is a no-op and every reduction returns the
// local value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parallel/SubDomain.h"

// Starts the message library (once); returns false when the build has none.
bool InitComm(int* argc, char*** argv);
bool CommActive();       // started and more than one process
int CommRank();          // 0 without MPI
int CommSize();          // 1 without MPI
std::string CommProcessorName();
// Names of the machines of all processes, in rank order (collective).
std::vector<std::string> CommProcessorNames();
// Ends the job: with `code` 0 or 3 (an orderly end reached by every process) a barrier and the
// library's shut-down; otherwise every process of the job is aborted with the code.
void EndComm(int code);

// Halo exchange of a 1-based element array, perElement values per element, components
// innermost; `first` is the address of element 1's first value.
void ExchangeElements(const SubDomain& sd, double* first, int perElement);
void ExchangeElements(const SubDomain& sd, std::int32_t* first, int perElement);
// Halo exchange of `count` 1-based element arrays (arrays[a][e] for element e) in one message
// per neighbour.
void ExchangeElementArrays(const SubDomain& sd, double* const* arrays, int count);
// The same with one 1-based integer array (flags[e]) travelling in the same message.
void ExchangeElementArrays(const SubDomain& sd, std::int32_t* flags, double* const* arrays, int count);
// The same in two halves, so that work can run while the messages travel: the begin packs and
// sends the sent elements' values and posts the receives, the finish waits for the neighbours'
// messages and unpacks them. Any other exchange started in between finishes this one first.
void BeginElementArrays(const SubDomain& sd, std::int32_t* flags, double* const* arrays, int count);
void FinishElementArrays();
// The internal elements some neighbour receives, increasing.
std::vector<std::int32_t> SentElements(const SubDomain& sd);
// Seconds spent in halo exchanges so far, all of it, and the part of it spent waiting for the
// neighbours' messages (with TAVRIN_HALO_SYNC=1: waiting at a barrier before each exchange, so
// that the rest is the exchange's own packing, transfer and unpacking).
double HaloSeconds();
double HaloWaitSeconds();
double ReductionSeconds();
void ResetCommSeconds();  // the three counters above back to zero

// Reductions over all processes. The minimum keeps a NaN: a NaN anywhere gives NaN.
double CommMinimum(double value);
double CommMaximum(double value);
double CommSum(double value);
std::int64_t CommMaximum(std::int64_t value);
std::int64_t CommSum(std::int64_t value);
// Broadcasts from the master (rank 0).
void CommBroadcast(std::vector<std::int32_t>& values);
void CommBroadcast(std::int32_t& value);
// Sums `values` over the processes of `group` (ranks, increasing, this one among them): each
// member adds the members' vectors in rank order, so all get the same bits.
void CommGroupSum(const std::vector<int>& group, std::vector<double>& values);
// Gathers one integer from every process to all (rank order).
std::vector<std::int64_t> CommAllGather(std::int64_t value);
// Gathers `count` doubles from every process to all (rank order; count x processes values).
std::vector<double> CommAllGather(const double* mine, int count);

// Fills the exchange hooks the solvers call (g_exchange) for the sub-domain `sd` (kept by
// reference for the whole run); clears them for one process.
void InstallExchangeHooks(const SubDomain& sd);
// The sub-domain whose exchanges the hooks run; nullptr on one process.
const SubDomain* ExchangeSubDomain();
