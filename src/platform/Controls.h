#pragma once
// The class library's visual controls, all in one include for the module's code.
#include "platform/Buttons.h"
#include "platform/ComboBox.h"
#include "platform/Containers.h"
#include "platform/ControlBase.h"
#include "platform/Edits.h"
#include "platform/Forms.h"
#include "platform/Menus.h"
