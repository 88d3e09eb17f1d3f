#include "platform/com_apartment.h"

// No COM here: there is nothing to enter or leave.
ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;
