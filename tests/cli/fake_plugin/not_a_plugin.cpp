// A loadable library that exports something, but not CreatePlugIn and DestroyPlugIn.
extern "C" __attribute__((visibility("default"))) int not_a_plugin_answer()
{
    return 42;
}
