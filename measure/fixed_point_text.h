#pragma once
#include <string>

// A fixed-point number with `decimals` places, independent of the C locale's decimal point, as the
// drawings and the mesh report write their figures. Defined for every double (not a number and
// infinities write as 0), so that no coordinate or figure can make it overflow.
std::string FixedPointText(double value, int decimals);
