#pragma once

#include <stdexcept>
#include <string>

// A failure the tool reports as one line naming the file and what is wrong (exit status 2).
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
