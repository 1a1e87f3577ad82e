#include "KeyInjector.h"

namespace platform {

bool XTestKeyInjector::pressKey(uint32_t) { return false; }
bool XTestKeyInjector::sendKey(uint32_t, bool) { return false; }
bool RecordingKeyInjector::pressKey(uint32_t vk)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_pressed.push_back(vk);
    return result;
}
std::vector<uint32_t> RecordingKeyInjector::pressed() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_pressed;
}

namespace {
XTestKeyInjector g_xtest;
KeyInjector *g_current = nullptr;
}
KeyInjector &keyInjector() { return g_current ? *g_current : g_xtest; }
void setKeyInjector(KeyInjector *injector) { g_current = injector; }

} // namespace platform
