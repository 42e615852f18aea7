// Which addresses another host's requisites may be fetched from, as browsers keep a public
// page from reaching the user's own networks (private network access). Pure: the run asks it
// with the address each connection reached. Callers: the run's address check.
#pragma once

#include <optional>

#include "support/ip_address.h"

namespace siltrow {

// The address spaces from the most open to the most closed: a page may draw from its own
// space and the more open ones.
enum class AddressSpace {
  kPublic,
  kPrivate,  // private and shared networks, link-local addresses (a cloud's metadata service)
  kLocal,    // loopback and unspecified addresses: the machine itself
};

AddressSpace SpaceOf(const IpAddress& address);

// True when another host that a connection reached at `other` may be asked for a requisite:
// a public address always; a closed one when the user named the host (in Resolve or in
// RequisiteHosts, not by "*") or when the own server's address `own` is in that space or a
// more closed one. An own address not known yet counts as public.
bool AdmitsRequisiteAddress(const std::optional<IpAddress>& own, const IpAddress& other, bool hostNamed);

}  // namespace siltrow
