// What the GIF tests ask of a failing call: the message of the GIF error it raised, or nothing
// when it raised none.
#pragma once

#include <functional>
#include <string>

#include "gif/GIFErrors.h"

namespace gif_test {

inline std::string ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const q::GIFException& E) {
        return E.what();
    }
    return "";
}

}  // namespace gif_test
