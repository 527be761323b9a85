#pragma once

#include <string>
#include <vector>

namespace mirel_rdp::bench {

// The median of `values`; 0 for none.
double Median(std::vector<double> values);

// A figure for a table: no decimals from 100 on, one from 10, two below,
// and thousands separators.
std::string Number(double value);

}  // namespace mirel_rdp::bench
