// Comparing our JSON reader with nlohmann's parser: the one place they build different values on purpose is an
// integer beyond 64 bits, which we keep as its text and nlohmann turns into a double.
#pragma once

#include "notebook/document.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace tessary::testing {

// value with every kept number text replaced by the double nlohmann's parser makes of it. Iterative, so deeply
// nested values do not exhaust the stack.
inline Json number_texts_as_doubles(Json value)
{
    std::vector<Json *> todo{&value};
    while (!todo.empty()) {
        Json *v = todo.back();
        todo.pop_back();
        if (is_number_text(*v)) {
            *v = std::strtod(std::string(number_text_of(*v)).c_str(), nullptr);
        } else if (v->is_object()) {
            for (auto &member : v->get_ref<Json::object_t &>())
                todo.push_back(&member.second);
        } else if (v->is_array()) {
            for (Json &element : v->get_ref<Json::array_t &>())
                todo.push_back(&element);
        }
    }
    return value;
}

} // namespace tessary::testing
