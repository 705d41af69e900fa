#pragma once
// The suite's component package in one include.
#include "suite/SClientDataSet.h"
#include "suite/SDCOMConnection.h"
#include "suite/VInfoAyuda.h"
#include "suite/VNavegador.h"
#include "suite/VNotas.h"
#include "suite/VPField.h"
#include "suite/VSDBQbe.h"
#include "suite/VelmoraDBgrid.h"
#include "suite/VsCmbCodigo.h"
#include "suite/VsFecha.h"
