/*
 * Copies a sound card's readable mixer controls into plain records through ALSA's control
 * interface. It opens the card, lists its elements, then asks for each mixer element's description
 * and current values, which together make one record. An element that cannot be described or read
 * is passed over without failing the whole call. The reader is handed to the rest of the platform
 * as a function pointer.
 */
#include "platform/audio/host/host_sound.h"

#include <alsa/asoundlib.h>

#include <string>

namespace platform {

bool readHostMixerControls(unsigned card, std::vector<HostMixerControl>& controls) {
  // Cleared before the open, so a failed call leaves an empty list and not the previous card's
  // controls.
  controls.clear();
  snd_ctl_t* ctl = nullptr;
  // Only the card's own hardware device, never a configured one that could route elsewhere.
  const std::string device = "hw:" + std::to_string(card);
  if (snd_ctl_open(&ctl, device.c_str(), SND_CTL_READONLY) < 0) return false;
  snd_ctl_elem_list_t* list = nullptr;
  snd_ctl_elem_list_malloc(&list);
  // Listing takes two passes: the first, with no space allocated, yields the count, and the second
  // fills in the ids.
  bool listed = snd_ctl_elem_list(ctl, list) == 0;
  const unsigned count = listed ? snd_ctl_elem_list_get_count(list) : 0;
  listed = listed && snd_ctl_elem_list_alloc_space(list, count) == 0 && snd_ctl_elem_list(ctl, list) == 0;
  snd_ctl_elem_id_t* id = nullptr;
  snd_ctl_elem_info_t* info = nullptr;
  snd_ctl_elem_value_t* value = nullptr;
  snd_ctl_elem_id_malloc(&id);
  snd_ctl_elem_info_malloc(&info);
  snd_ctl_elem_value_malloc(&value);
  // Bounded by the entries the second pass filled in, and skipped when listing failed, so the
  // cleanup below runs either way.
  for (unsigned i = 0; listed && i < snd_ctl_elem_list_get_used(list); ++i) {
    snd_ctl_elem_list_get_id(list, i, id);
    if (snd_ctl_elem_id_get_interface(id) != SND_CTL_ELEM_IFACE_MIXER) continue;
    snd_ctl_elem_info_set_id(info, id);
    if (snd_ctl_elem_info(ctl, info) < 0 || !snd_ctl_elem_info_is_readable(info)) continue;
    HostMixerControl c;
    c.name = snd_ctl_elem_id_get_name(id);
    const snd_ctl_elem_type_t type = snd_ctl_elem_info_get_type(info);
    const unsigned channels = snd_ctl_elem_info_get_count(info);
    if (type == SND_CTL_ELEM_TYPE_INTEGER) {
      c.kind = HostMixerControl::Kind::Integer;
      c.minimum = snd_ctl_elem_info_get_min(info);
      c.maximum = snd_ctl_elem_info_get_max(info);
    } else if (type == SND_CTL_ELEM_TYPE_BOOLEAN) {
      c.kind = HostMixerControl::Kind::Boolean;
      c.maximum = 1;
    } else if (type == SND_CTL_ELEM_TYPE_ENUMERATED) {
      c.kind = HostMixerControl::Kind::Enumerated;
      const unsigned items = snd_ctl_elem_info_get_items(info);
      // Item names come one at a time: choose the item, then query the info again. At most 64 are
      // kept, so a control with 70 items loses its last 6 names.
      for (unsigned item = 0; item < items && item < 64; ++item) {
        snd_ctl_elem_info_set_item(info, item);
        if (snd_ctl_elem_info(ctl, info) < 0) break;
        c.items.push_back(snd_ctl_elem_info_get_item_name(info));
      }
    } else {
      // Other element types, such as raw bytes, have no form in HostMixerControl.
      continue;
    }
    snd_ctl_elem_value_set_id(value, id);
    if (snd_ctl_elem_read(ctl, value) < 0) continue;
    // One value per channel, up to 8; further channels are dropped.
    for (unsigned ch = 0; ch < channels && ch < 8; ++ch) {
      if (c.kind == HostMixerControl::Kind::Integer) c.values.push_back(snd_ctl_elem_value_get_integer(value, ch));
      else if (c.kind == HostMixerControl::Kind::Boolean) c.values.push_back(snd_ctl_elem_value_get_boolean(value, ch));
      else c.values.push_back(static_cast<long>(snd_ctl_elem_value_get_enumerated(value, ch)));
    }
    controls.push_back(std::move(c));
  }
  snd_ctl_elem_value_free(value);
  snd_ctl_elem_info_free(info);
  snd_ctl_elem_id_free(id);
  snd_ctl_elem_list_free_space(list);
  snd_ctl_elem_list_free(list);
  snd_ctl_close(ctl);
  return listed;
}

void useHostSoundLibrary() { setHostMixerReader(&readHostMixerControls); }

}  // namespace platform
