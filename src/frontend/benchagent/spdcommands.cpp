#include "frontend/benchagent/spdcommands.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "frontend/benchagent/benchagent.h"
#include "frontend/benchagent/ydidprocess.h"
#include "vm/memory/spdclear.h"

bool spdInfoHasDimmData() {
  xml::XmlDocument info;
  info.loadFile(memoryFilePath(spdInfoFileName));
  return info.selectFirst("spdDIMMdata") != nullptr;
}

bool ensureSpdInfo() {
  if (fileExists(memoryFilePath(spdInfoFileName))) return spdInfoHasDimmData();
  {
    YDIDProcess job(xml::XmlElement("id"));
    job.run();
  }
  if (fileExists(memoryFilePath(spdInfoFileName))) return spdInfoHasDimmData();
  debugPrint("%s does not exists\n", spdInfoFileName);
  return false;
}

void clearSpdErrorsCommand(xml::XmlDocument&) {
  if (!ensureSpdInfo()) return;
  xml::XmlDocument log = BuildSpdClearLog();
  addReplyHeader(log);
  log.saveFile(spdClearLogPath, false);
  writeReply(log);
}
