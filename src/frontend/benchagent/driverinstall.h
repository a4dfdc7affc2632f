// Preparing the hardware layer for a run and cleaning up after it: the kernel driver's install in
// factory mode, the two summary files that the hardware-summary library caches (in the write directory;
// a copy an installation ships beside the programs is read, never deleted), and the factory tool that
// updates the location after an identification.
#pragma once

// Installs and starts the kernel driver, in factory mode only. Never fails on account of the driver.
void initializeVm();
// Deletes the write directory's "pcisummary.xml" under the lock "pciSummarySemaphore" (30 s; a time-out
// is raised).
void deletePciSummaryCache();
// Deletes the write directory's "ipmisensors.xml" under the lock "ipmiSummarySempahore" (30 s; a
// time-out is raised).
void deleteIpmiSummaryCache();
// In factory mode, when diagconfig.xml's factory element asks for it, runs act_cfg_LocationUpdate from
// the agent's directory. Its exit status and output are not looked at.
void updateActCfgLocation();
