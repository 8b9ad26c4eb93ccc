// Python face of the stored messaging credentials: the transport enumeration
// and the credentials and token messages, which the application keeps
// between runs as serialised bytes.

#include <pybind11/pybind11.h>

#include <string>

#include "apps/quilby/orvik/client/proto/invalidations.pb.h"
#include "bindings/enumerations.h"
#include "bindings/initializers.h"

namespace py = pybind11;

namespace {

// Both messages cross only whole: parsed from and serialised to the wire
// format. The result of the parse is handed back so that the application can
// tell saved bytes that no longer read from an empty message.
template <typename Message>
void BindWireFormat(py::class_<Message>& message_class,
                    const char* parse_doc, const char* serialize_doc) {
  message_class
      .def(
          "ParseFromString",
          [](Message& self, const py::bytes& data) {
            return self.ParseFromString(std::string(data));
          },
          py::arg("data"), parse_doc)
      .def(
          "SerializeAsString",
          [](const Message& self) { return py::bytes(self.SerializeAsString()); },
          serialize_doc);
}

}  // namespace

void init_invalidations_proto(const py::module_& m) {
  m.attr("__doc__") = "invalidations.proto.h bindings.";

  py::enum_<orvik::RlxImplementationType> implementation_type(
      m, "RlxImplementationType",
      "Defines the enum for RLX implementation types.");
  implementation_type.value("ZPM_STREAM", orvik::ZPM_STREAM)
      .value("ZPM_CONNECTION", orvik::ZPM_CONNECTION);
  orvik::bindings::FinishEnumeration(implementation_type);

  py::class_<orvik::RlxCredentials> credentials(
      m, "RlxCredentials",
      "RLX Credentials (needed to use ZPM Connection API).");
  BindWireFormat(
      credentials,
      "Parses the credentials protocol buffer contained in a string.  "
      "Returns true on success.  This function takes a string in the "
      "(non-human-readable) binary wire format, matching the encoding output "
      "by SerializeAsString().",
      "Serializes the credentials protocol buffer and returns the string in "
      "the (non-human-readable) binary wire format, returning an empty string "
      "on error.");

  py::class_<orvik::RlxToken> token(m, "RlxToken", "Reusable RLX Token.");
  BindWireFormat(
      token,
      "Parses the token protocol buffer contained in a string.  Returns true "
      "on success.  This function takes a string in the (non-human-readable) "
      "binary wire format, matching the encoding output by "
      "SerializeAsString().",
      "Serializes the token protocol buffer and returns the string in the "
      "(non-human-readable) binary wire format, returning an empty string on "
      "error.");
  token.def(
      "value", [](const orvik::RlxToken& self) { return self.value(); },
      "Returns the value of the token.");
}
