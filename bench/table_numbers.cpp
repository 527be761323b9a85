/*
 * Reduces repeated measurements to their middle value and formats figures as table text.
 */
#include "table_numbers.h"

#include <algorithm>
#include <cstdio>

namespace mirel_rdp::bench {

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    // The parameter is a copy, so sorting it leaves the caller's order alone.
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Number(double value) {
    char text[64];
    if (value >= 100) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else if (value >= 10) {
        std::snprintf(text, sizeof text, "%.1f", value);
    } else {
        std::snprintf(text, sizeof text, "%.2f", value);
    }
    std::string digits = text;
    const size_t point = digits.find('.');
    size_t at = point == std::string::npos ? digits.size() : point;
    // Working from the right keeps the remaining positions valid: 1234567 gets a comma at 4, then
    // at 1. Stopping at three digits keeps 100 free of a leading comma.
    while (at > 3) {
        at -= 3;
        digits.insert(at, ",");
    }
    return digits;
}

}  // namespace mirel_rdp::bench
