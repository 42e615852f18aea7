/*
 * Judges the address another host's connection reached by the own server's latest address and the
 * hosts the user named. NoteOwn sets what Admits later reads, so the answer for one address can
 * change during a run.
 */
#include "run/address_check.h"

#include <algorithm>
#include <utility>

#include "crawl/requisite_address.h"

namespace siltrow {

AddressCheck::AddressCheck(RequisiteHosts hosts, AddressMap resolve, std::vector<IpAddress> publicAddresses)
    : hosts_(std::move(hosts)), resolve_(std::move(resolve)), public_addresses_(std::move(publicAddresses)) {}

void AddressCheck::NoteOwn(const IpAddress& address) {
  std::optional<IpAddress> own = address;
  // An address the run treats as public stands for a public server: none known is public.
  if (std::find(public_addresses_.begin(), public_addresses_.end(), address) != public_addresses_.end()) {
    // Empty is also the state before the first own connection, so both are judged alike.
    own.reset();
  }
  std::lock_guard<std::mutex> hold(mu_);
  own_ = own;
}

bool AddressCheck::Admits(std::string_view host, const IpAddress& address) const {
  const bool named = resolve_.Names(host) || hosts_.Names(host);
  std::optional<IpAddress> own;
  {
    // Copied out under the lock, so that the rule itself runs without it.
    std::lock_guard<std::mutex> hold(mu_);
    own = own_;
  }
  return AdmitsRequisiteAddress(own, address, named);
}

}  // namespace siltrow
