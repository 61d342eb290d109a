// A static program that does nothing: the cost of starting and ending a process, which is the
// floor under any one-query run of the engine. add-scaling times it beside the engine.
int main() { return 0; }
