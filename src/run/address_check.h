// The run's private network rule on the addresses its connections reach: it learns the own
// server's address from the own connections and judges each other host's. Shared by every
// fetcher of the run behind its own lock. Callers: the run, which hands it to the fetch
// options of each server.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/requisite_hosts.h"
#include "support/address_map.h"
#include "support/ip_address.h"

namespace siltrow {

class AddressCheck {
 public:
  // `hosts` and `resolve` say which hosts the user named; the own server counts as public
  // while it connects to one of `publicAddresses` (the run's seam for tests, which serve every
  // host on the loopback).
  AddressCheck(RequisiteHosts hosts, AddressMap resolve, std::vector<IpAddress> publicAddresses);

  // The own server's connection reached `address`.
  void NoteOwn(const IpAddress& address);
  // True when another host `host`, whose connection reached `address`, may be asked.
  bool Admits(std::string_view host, const IpAddress& address) const;

 private:
  const RequisiteHosts hosts_;
  const AddressMap resolve_;
  const std::vector<IpAddress> public_addresses_;
  mutable std::mutex mu_;
  std::optional<IpAddress> own_;  // guarded by mu_: the address the own server's last connection reached
};

}  // namespace siltrow
