#pragma once
// StoredItemsDevice: the part shared by the kinds whose items mirror stored
// records one to one (the virtual-screen and phone devices): their plain map
// and the merge of a fresh read of the records into the item map.
//
// Threads: as for every Device; install_stored_items takes the device lock
// for the merge alone and publishes after letting it go.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/device.h"

namespace corvanta::devices {

class StoredItemsDevice : public Device, public DatabaseBackedDevice {
public:
    // {"id", "name", "type", "is_connected", "items": [item maps in order]}.
    util::Value to_dict() const final;

protected:
    using Device::Device;

    // One stored record as its item sees it.
    struct StoredItem {
        std::string id;
        std::string name;
        // The item's connection flag; none when the kind does not derive it
        // from the record (kept items keep theirs, new ones start connected).
        std::optional<bool> is_connected;
    };
    // Makes the item of a record new to the device from its base fields.
    using ItemFactory = std::function<std::shared_ptr<DeviceItem>(ItemFields fields)>;

    // Brings the items into line with `stored`, in its order, in one step:
    // items of kept records keep their own state and take the stored name
    // (and flag, when given), items of gone records are dropped, new records
    // get an item from `make_item`. With `notify`, a changed set of records,
    // name or flag is announced with one DevicesUpdatedEvent (when the device
    // has a bus).
    void install_stored_items(std::vector<StoredItem> stored, bool notify, const ItemFactory& make_item);
};

} // namespace corvanta::devices
