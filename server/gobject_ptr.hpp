#pragma once

#include <glib-object.h>
#include <memory>

namespace snip {

// Sole owner of one GObject reference.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a reference of its own on `p`.
template <class T> GObjectPtr<T> ref_object(T *p) {
  return GObjectPtr<T>(static_cast<T *>(g_object_ref(p)));
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

} // namespace snip
