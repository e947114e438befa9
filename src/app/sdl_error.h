// The error of a failed SDL start-up step; the only error that stops the frame loop.
#pragma once

#include <stdexcept>
#include <string>

class SDLError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
