// The field mapping dialog without its widgets: which table a monitor writes into and which
// column takes each field of its log format.
#pragma once

#include <string>

namespace corvane::ui {

// A monitor's DBTable and FieldMap ("1:a;2:;3:c;").
struct FieldMapping {
    std::string Table;
    std::string Map;
};

}  // namespace corvane::ui
