// The highlighting engine, whole: the window and qorvel-convert use it
// through this header only. No window toolkit in here.
#pragma once

#include "CodePageGuess.h"
#include "Converter.h"
#include "DialectGuess.h"
#include "FileIo.h"
#include "Formats.h"
#include "LineList.h"
#include "Page.h"
#include "PageLook.h"
#include "PageStyles.h"
#include "Platform.h"
#include "ReferenceConverter.h"
#include "RuleCheck.h"
#include "RuleLoader.h"
#include "Rules.h"
#include "TextOps.h"
