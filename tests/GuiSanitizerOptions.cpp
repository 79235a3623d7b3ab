// Programs that start the window toolkit: its start-up keeps memory for the life of the process inside the
// system libraries under it (fontconfig's configuration, GLib's and GObject's type system, GDK/GTK, pango and
// cairo caches), which nothing ever frees. Those stacks are not ours to fix; a leak whose stack runs through
// our code is still reported unless it ends in one of them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgdk-3.so\n"
         "leak:libgtk-3.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\n"
         // wxWidgets' start-up without a display returns failure with one of its stock lists still allocated
         // and no pointer left to it (the others are freed after the failure).
         "leak:wxInitializeStockLists\n";
}
