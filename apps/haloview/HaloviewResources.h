#pragma once

// Registers the resources compiled into the haloview_widgets library (icons,
// texts). Call once after the application object exists and before any
// widget loads ":/..." paths. Calling it again does no harm.
void initHaloviewResources();
