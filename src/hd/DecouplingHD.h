// Decoupled flow: a run that computes the flow (mode 2) stores, interval by interval, what the
// modules riding on the flow need (per face the volume that crossed it, per element the source
// and clipped volumes and the state at the interval's end); a later run in mode 1 solves no
// equations and replays that flow for its transport scenarios.
//
// Continuity holds exactly in mode 1 whatever the storage precision: the depth is integrated
// from the stored volumes with the arithmetic the transport uses, and the stored depth serves
// only as a drift check. Fluxes are constant within an interval, so a mode-1 step that covers
// part of an interval takes that part of its volumes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/DataFile.h"

struct HDModule;
struct MeshData;

// "DECOUPLING" in "HYDRODYNAMIC_MODULE".
struct DecouplingHD {
  std::int32_t include = 0;        // "include": mode 2 writes the decoupling file (logical)
  std::string fileName;            // "file_name": written in mode 2, read in mode 1
  std::int32_t frequency = 1;      // "time_step_frequency": overall steps per stored interval
  std::int32_t precision = 2;      // "precision": 1 single, 2 double as two single-precision parts
  double driftTolerance = 1e-6;    // "drift_tolerance": m between integrated and stored depth
  bool writing = false, reading = false;
  DataFile file;
  std::int32_t numElements = 0, numFaces = 0;
  std::uint64_t fingerprint = 0;
  // Writing: volumes of the open interval (1-based), the overall steps it holds.
  std::vector<double> faceVolume, sourceVolume, clippedVolume;
  std::int32_t stepsInInterval = 0;
  std::int32_t lastStep = 0;       // overall step and time of the last step added
  double lastTime = 0.0;
  // Reading: record times (s since the run's start), the interval loaded (record k covers
  // [times[k-1], times[k]]), its volumes, and the stored state at both ends.
  std::vector<double> times;
  std::int64_t loaded = -1;
  std::vector<double> storedDepth0, storedDepth1, p0, p1, q0, q1;
  std::vector<std::int32_t> wet0, wet1;
  std::vector<float> buffer, bufferLow;
  std::vector<double> values;      // per element: the wet states to write, the net volume of a step
  // Drift of the integrated depth against the stored one: largest value, warnings given.
  double maxDrift = 0.0;
  std::int64_t driftWarnings = 0;
};

// A 64-bit fingerprint of the mesh the flow lives on: node positions, element nodes and faces.
std::uint64_t MeshFingerprint(const MeshData& mesh);

// Reads "DECOUPLING" (mode 1: required, with "file_name"; mode 2: optional).
void ReadDecouplingSettings(DecouplingHD& dc, std::int32_t mode);
// Mode 2 with "include": creates the file and stores the initial state as record 0.
void OpenDecouplingWriteHD(HDModule& hd, const MeshData& mesh);
// Mode 2: adds the last sub-step's face, source and clipped volumes to the open interval.
void AccumulateDecouplingHD(HDModule& hd, const MeshData& mesh);
// Mode 2, after overall step `step`: stores the interval when it is complete (or `last`).
void WriteDecouplingHD(HDModule& hd, std::int32_t step, double time, bool last);
// Closes the file; a mode-2 interval cut short by a cancel is stored first.
void CloseDecouplingHD(HDModule& hd);
// After a failure: the open interval is dropped (the stored ones stay readable) and the file closed.
void AbandonDecouplingHD(HDModule& hd);

// Mode 1: opens the file, checks the mesh and the covered period [t0, t1] (s since the run's
// start) and sets the state of time t0 (depth, fluxes, wet state, still-water depth).
void OpenDecouplingReadHD(HDModule& hd, const MeshData& mesh, double t0, double t1);
// Mode 1: advances the state over [t0, t1]: face, source and clipped volumes of the covered
// intervals into the solver's face-flux arrays, the depth integrated from them, fluxes and wet
// state from the stored states. Returns 0, or -1 when the data end before t1.
int StepDecoupledHD(HDModule& hd, const MeshData& mesh, double t0, double t1);
// Mode 1: the drift summary in the log.
void PrintDecouplingSummaryHD(const HDModule& hd);
