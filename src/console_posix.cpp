#include "console.hpp"

namespace console {

quick_edit_off::quick_edit_off() = default;
quick_edit_off::~quick_edit_off() = default;

} // namespace console
