// The test resolver: a table of names, an optional hold, and the record of what was asked.
#include "tests/tools/fake_names.h"

#define KAVRO_NO_WSOCK_NAMES
#include "platform/net/winsock.h"

namespace ftptest {

class FakeNames::Table : public plat::Resolver {
 public:
  plat::Resolution Resolve(const std::string& name, plat::WantedFamilies) override {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_.push_back(name);
    ++waiting_;
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
    auto found = names_.find(name);
    if (found != names_.end()) return found->second;
    plat::Resolution unknown;
    unknown.error = wsock::WSAHOST_NOT_FOUND;
    return unknown;
  }

  void Add(const std::string& name, plat::Resolution answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_[name] = std::move(answer);
  }
  void SetHeld(bool held) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  std::vector<std::string> Asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  int Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, plat::Resolution> names_;
  std::vector<std::string> asked_;
  bool held_ = false;
  int waiting_ = 0;
};

FakeNames::FakeNames() : table_(std::make_shared<Table>()) { previous_ = plat::SetResolver(table_); }

// A look-up still held would otherwise wait for ever on its helper thread.
FakeNames::~FakeNames() {
  table_->SetHeld(false);
  plat::SetResolver(previous_);
}

void FakeNames::Add(const std::string& name, plat::Resolution answer) { table_->Add(name, std::move(answer)); }

void FakeNames::Add(const std::string& name, std::vector<plat::ResolvedAddress> addresses) {
  plat::Resolution answer;
  answer.addresses = std::move(addresses);
  table_->Add(name, std::move(answer));
}

void FakeNames::Hold() { table_->SetHeld(true); }
void FakeNames::Release() { table_->SetHeld(false); }
std::vector<std::string> FakeNames::Asked() const { return table_->Asked(); }
int FakeNames::Waiting() const { return table_->Waiting(); }

}  // namespace ftptest
