// A table held write-locked by a connection of the test's own, so that statements of the code
// under test on it wait and can be let go together: a way to make requests really overlap.
#pragma once

#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "dao/database.hpp"
#include "support/test_database.hpp"

namespace vantro::testing {

class TableHold {
 public:
  // Returns once the table is locked.
  TableHold(const TestDatabase& database, std::string table);
  // Unlocks the table, which lets every waiting statement go.
  ~TableHold();
  TableHold(const TableHold&) = delete;
  TableHold& operator=(const TableHold&) = delete;

  // Returns once `count` connections to the database wait for a lock (a table's or a named one);
  // fails the test when they never do.
  void wait_for_waiters(int count) const;

 private:
  const TestDatabase& database_;
  std::unique_ptr<dao::Database> db_;
  std::latch held_{1};
  std::latch release_{1};
  std::thread holder_;
};

}  // namespace vantro::testing
