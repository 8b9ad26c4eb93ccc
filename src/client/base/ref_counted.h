#ifndef CLIENT_BASE_REF_COUNTED_H_
#define CLIENT_BASE_REF_COUNTED_H_

#include <memory>

namespace orvik {

// Base of objects that are always owned through shared references and hand
// out further references to themselves.
template <typename Derived>
class RefCounted : public std::enable_shared_from_this<Derived> {
 public:
  virtual ~RefCounted() = default;
};

}  // namespace orvik

#endif  // CLIENT_BASE_REF_COUNTED_H_
