// What one run did, gathered from its own events as they happen: the counts and the last upload
// that the portal did not accept, for the status the window shows between runs.
#pragma once

#include "platform/Env.h"
#include "upload/PortalSession.h"

namespace velarix {

struct RunReport {
  unsigned sent = 0;          // accepted by the portal and recorded ("ENVIADO.")
  unsigned not_accepted = 0;  // uploads that did not end in an acceptance, whatever the cause
  unsigned invalid = 0;       // files that failed the XML check ("XML INVÁLIDO.")
  // Every other ERRO line but an unset folder's: a folder whose walk ended in an error, a
  // configured folder that does not exist or cannot be listed, a history that was repaired.
  unsigned errors = 0;
  UploadFailure last_failure = UploadFailure::kNone;  // why the last upload was not accepted
  LocalTime last_failure_time;                        // and when

  void NoteNotAccepted(UploadFailure why, const LocalTime& when) {
    ++not_accepted;
    last_failure = why;
    last_failure_time = when;
  }
};

}  // namespace velarix
