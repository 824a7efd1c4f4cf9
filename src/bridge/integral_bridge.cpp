// Integral bridge: see integral_bridge.h
