// Merging the result files that the processes of a run over several processes write ("_p<id>"
// files) into one file, as a one-process run writes it.
//
//   .vdsu  each file holds a process's sub-domain (own elements first, then halo copies) with
//          the whole-mesh numbers of its elements and nodes: the merged file holds the own
//          elements of every process in increasing whole-mesh number and the nodes they use in
//          increasing whole-mesh number; each element's values are its owner's.
//   others (points, lines, grids, budgets, discharges) every file has the full structure, with
//          the delete value (grids: the land value) where the process does not own a value:
//          per value the merged file takes the first file's value that is not that fill value.
//          Values every process writes alike (global sums) are thereby process 0's.
#pragma once

#include <string>
#include <vector>

// Merges `parts` (in process order) into `target`. Returns an empty string on success, else the
// message: "DataMerge: Number of items mismatch, file: <name>", "... Number of static items
// mismatch ...", "... Dimension mismatch ..." (name: the file that disagrees with the first) or
// the data-file layer's message. A failed merge leaves no target file behind.
std::string MergeOutputFiles(const std::vector<std::string>& parts, const std::string& target);
