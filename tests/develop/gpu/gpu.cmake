# The context tests run the glcontext test host in processes of their own.
add_dependencies(test_develop glcontext)
