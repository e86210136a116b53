// A resolver for tests that knows only the names it is given, put in place of the system's
// for its lifetime: a name that must not resolve fails at once, and no query leaves the
// machine. It can also hold every look-up until the test lets it go, so a test can act while
// a look-up is surely in flight.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/resolver.h"

namespace ftptest {

class FakeNames {
 public:
  FakeNames();
  ~FakeNames();
  FakeNames(const FakeNames&) = delete;
  FakeNames& operator=(const FakeNames&) = delete;

  // What a name resolves to; a name not given fails with WSAHOST_NOT_FOUND.
  void Add(const std::string& name, plat::Resolution answer);
  void Add(const std::string& name, std::vector<plat::ResolvedAddress> addresses);
  // While held, look-ups wait inside the resolver until Release.
  void Hold();
  void Release();
  // Look-ups asked so far, and how many are waiting in Hold now.
  std::vector<std::string> Asked() const;
  int Waiting() const;

 private:
  class Table;
  std::shared_ptr<Table> table_;
  std::shared_ptr<plat::Resolver> previous_;
};

}  // namespace ftptest
