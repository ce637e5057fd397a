// One run at a time per setup file: a lock file beside the setup file guards the log and the
// results of the run. The lock is an flock(2) lock on that file, so it ends with the process
// however the process ends; the file itself is removed by every orderly stop and by the signal
// handlers, and one left by a killed run is taken over with a warning.
#pragma once

#include <string>

// The lock file of a setup file: its extension replaced by ".lock" (".lock" appended when the
// setup file itself ends in ".lock").
std::string RunLockName(const std::string& setupFile);

// Takes the lock, writing this process's id into the file. When another live run holds it the
// run stops with a message naming the lock and the other run's process id. When the file was
// left by a run that has ended, `stale` receives the warning text to log; otherwise it is left
// empty. A folder where no lock can be made (read-only, a file system without locks) gives no
// lock and no message: the log then says what fails.
void AcquireRunLock(const std::string& lockFile, std::string* stale);
