/*
 * Sorts an address into one of three spaces by its network kind, then admits it by comparing
 * spaces.
 */
#include "crawl/requisite_address.h"

namespace siltrow {

AddressSpace SpaceOf(const IpAddress& address) {
  switch (KindOf(address)) {
    case NetworkKind::kPublic:
      return AddressSpace::kPublic;
    case NetworkKind::kPrivate:
    case NetworkKind::kLinkLocal:
      return AddressSpace::kPrivate;
    case NetworkKind::kLoopback:
    case NetworkKind::kUnspecified:
      break;
  }
  // A kind without a case of its own also lands here, in the most closed space.
  return AddressSpace::kLocal;
}

bool AdmitsRequisiteAddress(const std::optional<IpAddress>& own, const IpAddress& other, bool hostNamed) {
  const AddressSpace space = SpaceOf(other);
  if (space == AddressSpace::kPublic || hostNamed) return true;
  const AddressSpace ownSpace = own ? SpaceOf(*own) : AddressSpace::kPublic;
  // Relies on the enumerators' order: an own private address (1) admits private (1) but not local
  // (2).
  return static_cast<int>(space) <= static_cast<int>(ownSpace);
}

}  // namespace siltrow
