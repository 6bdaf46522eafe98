// The compute back-end menu: a radio group of "CPU Mode", the OpenCL
// devices and the CUDA devices, appended to a menu the application gives.
// The device lists are read once, when the menu is built, through
// `acceleratorSource` (the library by default, synthetic lists in tests).
//
// Choosing an item moves the mark, then makes the back end: a fresh context
// for a device, none for "CPU Mode".  When making a context fails, the mark
// goes back to the item of the last good choice (or none) and the failure
// goes on to the failure dialog; the back end in force stays.  A list the
// runtime fails to give is traced and offers no items.

#include "platform/io/Trace.h"
#include "platform/nme/Failure.h"
#include "pnd/NNUtils.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

using gm2d::MenuItem;
using gm2d::MenuItemRef;

namespace {

// The records of a device list as the library reports them (none: empty).
std::vector<hostrt::Dyn> records(const hostrt::Dyn& list) {
  std::vector<hostrt::Dyn> out;
  if (auto* array = hostrt::as<hostrt::ArrayValue>(list))
    for (int i = 0; i < array->length(); ++i) out.push_back(array->at(i));
  return out;
}

std::string nameOf(const hostrt::Dyn& record) { return hostrt::toText(hostrt::getField(record, "name")); }

// A device list, or none when the runtime fails while listing (a device it
// counts but cannot describe): the menu is built at start-up, before the
// failure handler exists, and the program must still start on the rest.
std::vector<hostrt::Dyn> offered(const char* runtime, const std::function<hostrt::Dyn()>& list) {
  try {
    return records(list());
  } catch (...) {
    corvane::io::trace(std::string(runtime) + " devices not offered: " + nme::failureText(std::current_exception()));
    return {};
  }
}

}  // namespace

MenuItemRef PendryApp::createAcceleratorMenu(const MenuItemRef& menu) {
  acceleratorGroup = gm2d::MenuRadioGroup::create(menu);
  menu->addSeparator();
  std::weak_ptr<PendryApp> weak = weakSelf();
  std::weak_ptr<gm2d::MenuRadioGroup> group = acceleratorGroup;
  auto add = [&](const std::string& text, std::function<void(PendryApp&)> choose) {
    acceleratorGroup->add(MenuItem::create(text, [weak, group, choose = std::move(choose)](MenuItem& item) {
      auto app = weak.lock();
      if (!app) return;
      try {
        choose(*app);
      } catch (...) {
        if (auto g = group.lock()) g->setChecked(app->acceleratorChoice_.lock().get());
        throw;
      }
      app->acceleratorChoice_ = item.shared_from_this();
    }));
  };
  add("CPU Mode", [](PendryApp&) {
    corvane::io::trace("CPU Mode");
    NNUtils::setAccelerator(nullptr);
  });
  for (const hostrt::Dyn& platform : offered("OpenCL", acceleratorSource.oclPlatforms))
    for (const hostrt::Dyn& device : records(hostrt::getField(platform, "devices")))
      add(nameOf(device), [platform, device](PendryApp& app) { app.setOpencl(platform, device); });
  for (const hostrt::Dyn& device : offered("CUDA", acceleratorSource.cudaDevices))
    add("CuDNN:" + nameOf(device), [device](PendryApp& app) { app.setCudnn(device); });
  return menu;
}

void PendryApp::setOpencl(const hostrt::Dyn& platform, const hostrt::Dyn& device) {
  NNUtils::setAccelerator(acceleratorSource.makeCl(platform, device));
}

void PendryApp::setCudnn(const hostrt::Dyn& device) { NNUtils::setAccelerator(acceleratorSource.makeCuda(device)); }

}  // namespace pnd
