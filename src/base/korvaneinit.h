#ifndef ORVIK_BASE_KORVANEINIT_H_
#define ORVIK_BASE_KORVANEINIT_H_

// Named start-up initializers, run once each, dependencies first:
//
//   BASE_REGISTER_MODULE_INITIALIZER(cache, { LoadCache(); });
//   BASE_MODULE_INITIALIZER_DEPENDENCY(cache, config);   // config first
//   ...
//   REQUIRE_MODULE_INITIALIZED(cache);  // run it (and config) now
//
// The start-up sequence runs every "module" initializer that has not run.

#include <set>
#include <string>

namespace base {

// A registered initializer; define one as a global object.
class KorvaneInitializer {
 public:
  KorvaneInitializer(const char* type, const char* name, void (*function)());
  KorvaneInitializer(const KorvaneInitializer&) = delete;
  KorvaneInitializer& operator=(const KorvaneInitializer&) = delete;

  const std::string& type() const { return type_; }
  const std::string& name() const { return name_; }

 private:
  friend class InitializerRegistry;

  std::string type_;
  std::string name_;
  void (*function_)();
  bool done_ = false;
  bool is_active_ = false;
};

// Names an initializer that must run before another of the same type; its
// object need not be constructed yet.
struct InitializerDependency {
  const char* name;
  KorvaneInitializer* initializer;
};

// Constructing one records that `dependency` runs before `name`.
class DeclareInitializerDependency {
 public:
  DeclareInitializerDependency(const char* type, const char* name,
                               KorvaneInitializer* initializer,
                               InitializerDependency dependency);
};

// Runs every initializer of `type` that has not run yet.
void RunInitializers(const char* type);
// Runs `initializer` and its dependencies now, unless it already ran.
void RequireInitializer(KorvaneInitializer& initializer);
// The "module" initializers whose functions are running now.
void GetRunningInitializers(std::set<std::string>* running);

}  // namespace base

#define BASE_MODULE_INITIALIZER_OBJECT(name) korvane_module_initializer_##name

#define BASE_REGISTER_MODULE_INITIALIZER(name, body)               \
  namespace {                                                      \
  void korvane_module_initializer_function_##name() { body; }      \
  }                                                                \
  ::base::KorvaneInitializer BASE_MODULE_INITIALIZER_OBJECT(name)( \
      "module", #name, korvane_module_initializer_function_##name)

#define BASE_DECLARE_MODULE_INITIALIZER(name) \
  extern ::base::KorvaneInitializer BASE_MODULE_INITIALIZER_OBJECT(name)

#define BASE_MODULE_INITIALIZER_DEPENDENCY(name, dependency)      \
  static ::base::DeclareInitializerDependency                     \
      korvane_module_dependency_##name##_##dependency(            \
          "module", #name, &BASE_MODULE_INITIALIZER_OBJECT(name), \
          ::base::InitializerDependency{                          \
              #dependency, &BASE_MODULE_INITIALIZER_OBJECT(dependency)})

#define REQUIRE_MODULE_INITIALIZED(name) \
  ::base::RequireInitializer(BASE_MODULE_INITIALIZER_OBJECT(name))

#endif  // ORVIK_BASE_KORVANEINIT_H_
