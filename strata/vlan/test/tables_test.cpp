// tables tests
