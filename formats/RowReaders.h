// Picture files opened to be read from the top down, each by the row reader of the format its
// extension names, for the cut of pictures larger than memory.
#pragma once

#include <memory>
#include <string>

#include "platform/DecodeLimits.h"
#include "platform/RowReader.h"

namespace q {

// A row reader over FileName, which it keeps open; null when the file cannot be read row by row,
// with WhyNot saying why in a clause ("the picture is progressive") or left empty when the picture is
// simply read whole (a format without a row reader, a file read whole exactly as it is shown).
// A file that cannot be opened raises as the picture's load does; a header the format refuses
// raises the format's error. Only a band of rows is checked against Limits' pixels.
std::unique_ptr<TRowReader> OpenRowReader(const std::string& FileName, const TDecodeLimits& Limits,
                                          std::string& WhyNot);

}  // namespace q
