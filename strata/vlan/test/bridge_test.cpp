// bridge tests
