// placeholder runtime
