side=client port=15440 cmd=iperf -c 127.0.0.1 -p 15440 -e -i 0.5 -n 300M
exit=0
