// Moves the rows of a dataset into a Paradox table in one batch.
//
// Mappings name the fields: an entry "Source=Destination" takes the value of the source field
// Source into the destination field Destination; a bare name (or "=Name") maps a field to the
// same-named field. Every caller builds its lists source first, so this order is the one used
// here. Without mappings every source field goes to the destination field of its name.
//
// The rows of the source are moved from its first visible row (its filter applies), in its
// order; its cursor is put back afterwards. In the keyed modes the destination row is found by
// the destination's primary key, whose fields must all be mapped, with texts compared exactly
// as the key stores them. The batch stops at the first key violation or any other failure and
// throws; the rows moved before it stay, and MovedCount tells how many there are.
#pragma once

#include <string>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/table.h"

namespace db {

enum class BatchMode {
  kAppend,        // every source row becomes a new destination row
  kUpdate,        // the destination row with the same key changes; rows without one are skipped
  kAppendUpdate,  // the row with the same key changes, else a new one is added
};

class BatchMove {
 public:
  Dataset* Source = nullptr;
  Table* Destination = nullptr;
  BatchMode Mode = BatchMode::kAppend;
  std::vector<std::string> Mappings;

  // Runs the batch and returns the number of rows moved. A closed destination is opened for the
  // batch and closed (written) afterwards; an open one stays open. Source and destination must
  // be given and the source open.
  int Execute();
  int MovedCount() const { return movedCount_; }

 private:
  int movedCount_ = 0;
};

}  // namespace db
