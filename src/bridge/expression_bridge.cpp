// Formula bridge: see expression_bridge.h
