#include "runtime/ServerCounters.h"

namespace corvane::runtime {

std::string ServerCounters::Text(std::string_view separator) const {
    std::string text = "Datagrams received: " + std::to_string(Received);
    text += separator;
    text += "dropped as longer than 8192 bytes: " + std::to_string(DroppedTooLong);
    text += separator;
    text += "dropped by the kernel for want of buffer space: " + std::to_string(DroppedByKernel);
    return text;
}

std::string ServerCounters::ShortText() const {
    return std::to_string(Received) + " in, " + std::to_string(DroppedTooLong) + " long, " +
           std::to_string(DroppedByKernel) + " lost";
}

std::string ServerCounters::MeasurementText() const {
    return "received=" + std::to_string(Received) + " too_long=" + std::to_string(DroppedTooLong) +
           " kernel_dropped=" + std::to_string(DroppedByKernel);
}

}  // namespace corvane::runtime
