/*
 * Binds Buffer with two Python constructors. The (buf, size) form goes through MakeBuffer, which
 * checks size against the bytes given; the single-argument form copies a whole bytes value and
 * takes its length itself.
 */
#include "client/base/buffer.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "bindings/initializers.h"

namespace py = pybind11;

namespace {

using orvik::Buffer;

// `buf` comes from Python, so `size` is checked against it rather than
// trusted: the native constructor would otherwise read past the bytes given.
std::unique_ptr<Buffer> MakeBuffer(const std::optional<std::string>& buf,
                                   int64_t size) {
  const int64_t available =
      buf.has_value() ? static_cast<int64_t>(buf->size()) : 0;
  if (size < 0) throw py::value_error("size must not be negative");
  // For example, buf b"abc" with size 2 wraps the first two bytes and size 4 raises; buf None
  // allows only size 0, which passes nullptr.
  if (size > available) {
    throw py::value_error(buf.has_value()
                              ? "size is larger than the bytes given"
                              : "size must be 0 when buf is None");
  }
  return std::make_unique<Buffer>(buf.has_value() ? buf->data() : nullptr,
                                  size);
}

}  // namespace

void init_buffer(const py::module_& m) {
  m.attr("__doc__") = "buffer.h bindings.";
  py::class_<Buffer>(m, "Buffer", "Wraps a move-only dynamic array of bytes.")
      .def(py::init(&MakeBuffer), py::arg("buf"), py::arg("size"),
           "Constructor.")
      .def(py::init([](const std::string& buffer) {
             // The size is taken from the string itself, so no check is needed here.
             return std::make_unique<Buffer>(
                 buffer.data(), static_cast<int64_t>(buffer.size()));
           }),
           py::arg("buffer"),
           "Python-only overloaded constructor (doesn't need buffer size).");
}
