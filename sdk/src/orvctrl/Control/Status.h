// Status messages of the control session.
#pragma once

#include "orvctrl/Persist/Persist.h"

namespace orvctrl {

// Body of MSG_SESSION_CONNECT ("url") and MSG_SESSION_DONE ("url", "res",
// "err_str").
ORV_ROOT_CLASS(TConStatus, 1)
  ORV_FIELD_STRING(url, true)
  ORV_FIELD_INT(res, false)
  ORV_FIELD_STRING(err_str, false)
ORV_CLASS_END

// Body of MSG_SESSION_STATUS, sent to the peer when it connects.
ORV_ROOT_CLASS(TSessionStatus, 2)
  ORV_FIELD_STRING(sw_ver, true)
  ORV_FIELD_INT(sw_id, true)
  ORV_FIELD_STRING(session_id, false)
ORV_CLASS_END

}  // namespace orvctrl
