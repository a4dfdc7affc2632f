/*
 * Asks the factory query once, at construction, so a diagconfig.xml that cannot be read makes the
 * constructor throw.
 */
#include "vm/hardware/kernelmodulelist.h"

#include "vm/hardware/dvm.h"

KernelModuleList::KernelModuleList() {
  for (const char* name : {"ipmi_si", "ipmi_devintf", "ipmi_msghandler"}) modules.emplace_back(name, "");
  if (!dvmIsFactory()) modules.emplace_back("mlx4_en", "");
}
