/*
 * Binds ChunkedBuffer with two Python constructors. One takes an existing Python Buffer by
 * reference and moves its bytes out; the other copies a bytes value into a temporary Buffer first.
 * pybind11 tries the overloads in the order they are registered, so a Buffer argument takes the
 * first and bytes fall through to the second.
 */
#include "client/base/chunked_buffer.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "bindings/initializers.h"
#include "client/base/buffer.h"

namespace py = pybind11;

void init_chunked_buffer(const py::module_& m) {
  using orvik::Buffer;
  using orvik::ChunkedBuffer;
  m.attr("__doc__") = "chunked_buffer.h bindings.";
  py::class_<ChunkedBuffer>(m, "ChunkedBuffer",
                            "Move-only multi-chunk buffer of bytes.")
      .def(py::init([](Buffer& buffer) {
             // The Python Buffer stays usable, empty.
             Buffer taken = std::move(buffer);
             // Moving into the local first empties the Buffer that Python still holds, and the new
             // ChunkedBuffer owns the bytes.
             return std::make_unique<ChunkedBuffer>(std::move(taken));
           }),
           py::arg("buffer"),
           "Constructor.  Note that the passed Buffer instance will be moved, "
           "so it is not safe to use afterwards.")
      .def(py::init([](const std::string& buffer) {
             // The temporary Buffer copies the string's bytes, and that copy is then moved into
             // the chunked buffer.
             return std::make_unique<ChunkedBuffer>(
                 Buffer(buffer.data(), static_cast<int64_t>(buffer.size())));
           }),
           py::arg("buffer"),
           "Python-only overloaded constructor (doesn't need an intermediate "
           "Buffer instance).");
}
